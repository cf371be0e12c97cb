// The action catalogue: every action is registered, built by name, compared and dispatched.
#include "config/actions.h"

#include <gui/test_app.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>

using namespace kiv;

namespace {

// Without a "::" find gives npos, and the whole name comes back.
std::string_view namespace_of(std::string_view name) {
    return name.substr(0, name.find("::"));
}

// Keeps out registered actions whose namespace is not in the catalogue, so that they do not upset
// the counts. The size check turns away a bare namespace such as "app", which namespace_of returns
// unchanged.
bool in_catalogue_namespace(std::string_view name) {
    for (auto ns : actions::namespaces())
        if (namespace_of(name) == ns && name.size() > ns.size())
            return true;
    return false;
}

// A failed build is recorded under its name but does not stop the test; the result is then null,
// so callers assert on it before they dereference it.
std::unique_ptr<gui::Action> build(std::string_view name, const nlohmann::json* input = nullptr) {
    auto built = gui::ActionRegistry::build(name, input);
    EXPECT_TRUE(built) << name;
    return built ? std::move(*built) : nullptr;
}

} // namespace

TEST(Actions, RegistryHoldsTheCatalogueWithItsCountPerNamespace) {
    std::map<std::string, int> counts;
    std::set<std::string> registered;
    for (const auto& name : gui::ActionRegistry::names())
        if (in_catalogue_namespace(name)) {
            ++counts[std::string(namespace_of(name))];
            registered.insert(name);
        }
    // These counts add up to the 251 checked below. A name listed twice by the registry would
    // raise its count here but not the size of the set, so the two checks catch different faults.
    const std::map<std::string, int> expected = {
        {"editor", 94}, {"review", 44},   {"pane", 36},  {"workspace", 30},
        {"app", 17},    {"filetree", 11}, {"picker", 7}, {"preview", 5},
        {"history", 4}, {"licenses", 2},  {"about", 1},
    };
    EXPECT_EQ(counts, expected);
    EXPECT_EQ(registered.size(), 251u);
    // Comparing sets ignores order and works both ways: a name missing from the registry fails,
    // and so does a registered one missing from the catalogue.
    EXPECT_EQ(std::set<std::string>(actions::catalogue().begin(), actions::catalogue().end()),
              registered);
}

TEST(Actions, EveryNameBuildsAnActionOfThatNameEqualToACopyAndToNoOther) {
    std::vector<std::unique_ptr<gui::Action>> all;
    for (auto name : actions::catalogue()) {
        auto action = build(name);
        ASSERT_TRUE(action);
        EXPECT_EQ(action->name(), name);
        EXPECT_TRUE(action->equals(*action));
        // The clone is another object, so equality cannot rest on the address.
        EXPECT_TRUE(action->clone()->equals(*action));
        all.push_back(std::move(action));
    }
    // The id is made of two 64-bit halves and both go into the key. If two actions shared an id,
    // the set would end up smaller than the list.
    std::set<std::pair<uint64_t, uint64_t>> ids;
    for (const auto& action : all)
        ids.insert({action->type_id().hi, action->type_id().lo});
    EXPECT_EQ(ids.size(), all.size());
    // Only neighbours are compared, which keeps this linear. Writing i + 1 < size, not i < size -
    // 1, avoids the unsigned wrap on an empty list.
    for (size_t i = 0; i + 1 < all.size(); ++i)
        EXPECT_FALSE(all[i]->equals(*all[i + 1])) << all[i]->name();
}

TEST(Actions, JsonInputIsIgnored) {
    // The first entry is a JSON null that is really passed in, unlike the null pointer that build
    // uses for no input. The last one holds fields, which must not change the action.
    const nlohmann::json inputs[] = {
        nullptr, nlohmann::json::object(), {{"count", 3}, {"to", "end"}}};
    const actions::editor::Backspace direct;
    for (const auto& input : inputs) {
        auto action = build("editor::Backspace", &input);
        ASSERT_TRUE(action);
        EXPECT_TRUE(action->equals(direct)) << input.dump();
        EXPECT_TRUE(direct.equals(*action));
    }
}

TEST(Actions, SameTypeNameInTwoNamespacesAreDifferentActions) {
    // Both names of a pair are the same after the "::", so an equality based on the short type
    // name alone would mix them up.
    const std::pair<std::string_view, std::string_view> pairs[] = {
        {"about::Close", "licenses::Close"},
        {"filetree::CollapseAll", "review::CollapseAll"},
        {"editor::OpenLink", "preview::OpenLink"},
        {"editor::RevertHunk", "review::RevertHunk"},
        {"editor::ScrollDown", "preview::ScrollDown"},
        {"editor::ScrollUp", "preview::ScrollUp"},
        {"editor::SelectNext", "picker::SelectNext"},
        {"editor::SelectPrevious", "picker::SelectPrevious"},
    };
    for (auto [a, b] : pairs) {
        auto first = build(a), second = build(b);
        ASSERT_TRUE(first && second);
        EXPECT_FALSE(first->equals(*second)) << a;
        EXPECT_FALSE(second->equals(*first)) << b;
    }
}

TEST(Actions, NamesAreExactAndCaseSensitive) {
    // Each name is a near miss: no namespace, different case, a trailing space or a single colon.
    for (auto name : {"Backspace", "Editor::Backspace", "editor::backspace", "editor::Backspace ",
                      "editor:Backspace", "app::quit"})
        EXPECT_FALSE(gui::ActionRegistry::build(name)) << name;
}

namespace {

// A view whose outer element handles every catalogue action and whose inner element handles
// editor::OpenLink only, as an editor inside a preview would.
struct Catalogue {
    // Belongs to the test and is only pointed to here, so it has to outlive the view and its
    // handlers.
    std::vector<std::string>* log;
    gui::FocusHandle inner;

    gui::ElementPtr render(gui::Window&, gui::Context<Catalogue>&) {
        gui::Div outer = gui::div();
        outer.key_context("Workspace").size_full();
        // The handlers capture this copy of the pointer and not the view, so they do not depend on
        // where the view lives.
        auto* l = log;
// Adds a handler for one action type to the outer element. It logs the name taken from the action
// it receives, so an action delivered to the wrong handler type would show.
#define KIV_TEST_HANDLER(ns, Name)                                                                 \
    outer.on_action<actions::ns::Name>([l](const actions::ns::Name& a, gui::Window&, gui::App&) {  \
        l->push_back("outer " + std::string(a.name()));                                            \
    });
// The KIV_ACTIONS lists call a macro with the action name only, so a wrapper for each namespace
// has to supply the rest. A new namespace needs both a wrapper and a list call below; without them
// its actions find no handler and the log comes out short.
#define KIV_TEST_APP(Name) KIV_TEST_HANDLER(app, Name)
#define KIV_TEST_EDITOR(Name) KIV_TEST_HANDLER(editor, Name)
#define KIV_TEST_PANE(Name) KIV_TEST_HANDLER(pane, Name)
#define KIV_TEST_WORKSPACE(Name) KIV_TEST_HANDLER(workspace, Name)
#define KIV_TEST_REVIEW(Name) KIV_TEST_HANDLER(review, Name)
#define KIV_TEST_FILETREE(Name) KIV_TEST_HANDLER(filetree, Name)
#define KIV_TEST_PICKER(Name) KIV_TEST_HANDLER(picker, Name)
#define KIV_TEST_PREVIEW(Name) KIV_TEST_HANDLER(preview, Name)
#define KIV_TEST_HISTORY(Name) KIV_TEST_HANDLER(history, Name)
#define KIV_TEST_LICENSES(Name) KIV_TEST_HANDLER(licenses, Name)
#define KIV_TEST_ABOUT(Name) KIV_TEST_HANDLER(about, Name)
        KIV_ACTIONS_APP(KIV_TEST_APP)
        KIV_ACTIONS_EDITOR(KIV_TEST_EDITOR)
        KIV_ACTIONS_PANE(KIV_TEST_PANE)
        KIV_ACTIONS_WORKSPACE(KIV_TEST_WORKSPACE)
        KIV_ACTIONS_REVIEW(KIV_TEST_REVIEW)
        KIV_ACTIONS_FILETREE(KIV_TEST_FILETREE)
        KIV_ACTIONS_PICKER(KIV_TEST_PICKER)
        KIV_ACTIONS_PREVIEW(KIV_TEST_PREVIEW)
        KIV_ACTIONS_HISTORY(KIV_TEST_HISTORY)
        KIV_ACTIONS_LICENSES(KIV_TEST_LICENSES)
        KIV_ACTIONS_ABOUT(KIV_TEST_ABOUT)
        outer.child(gui::div()
                        .key_context("Editor")
                        .track_focus(inner)
                        .size_full()
                        .on_action<actions::editor::OpenLink>(
                            [l](const actions::editor::OpenLink&, gui::Window&, gui::App&) {
                                // The outer element handles this type as well, so the word "inner"
                                // tells which of the two ran.
                                l->push_back("inner editor::OpenLink");
                            }));
        return outer;
    }
};

} // namespace

TEST(Actions, EveryActionDispatchesToTheInnermostHandlerOfItsType) {
    // Declared before the app, so it is destroyed after it and the handlers' pointer stays valid
    // until the end.
    std::vector<std::string> log;
    gui::TestApp t;
    auto w = t.open_window<Catalogue>({400, 300}, [&](gui::Window&, gui::App& app) {
        return app.make<Catalogue>([&](gui::Context<Catalogue>& cx) {
            return Catalogue{&log, cx->new_focus_handle()};
        });
    });
    (void)w.update(t.app(), [](Catalogue& c, gui::Window& win, gui::Context<Catalogue>&) {
        // Puts the focus on the inner element, so an action starts there and reaches the outer one
        // only if the inner has no handler for it.
        c.inner.focus(win);
    });
    // Handlers are attached in render, so pending work is allowed to settle before the first
    // action is delivered.
    t.run_until_parked();

    std::vector<std::string> expected;
    for (auto name : actions::catalogue()) {
        t.window(w).deliver_action(build(name));
        // Settles each action before the next, so the log keeps the order of the catalogue.
        t.run_until_parked();
        expected.push_back(std::string(name == "editor::OpenLink" ? "inner " : "outer ") +
                           std::string(name));
    }
    // Comparing the whole log also catches an action handled twice: if editor::OpenLink went on to
    // the outer element after the inner one, there would be one entry too many.
    EXPECT_EQ(log, expected);
}
