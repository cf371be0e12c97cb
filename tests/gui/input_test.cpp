// Keystrokes, actions, context predicates and keymap resolution.
#include "gui/test_app.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace gui;

// These three actions carry no data, so they are built by name alone and are equal whenever their
// types match.
GUI_ACTION(test_keys, Save)
GUI_ACTION(test_keys, Copy)
GUI_ACTION(test_keys, MoveUp)

namespace test_keys {
// An action with a payload, so that two actions of the same type can still differ: `Jump(7)`
// equals another `Jump(7)` but not `Jump(8)`.
struct Jump : ::gui::ActionBase<Jump> {
    static constexpr std::string_view action_name = "test_keys::Jump";
    int line = 0;
    Jump() = default;
    explicit Jump(int l) : line(l) {}
    bool operator==(const Jump&) const = default;
    // Turns the JSON given to `ActionRegistry::build` into a Jump, or into an error that names the
    // field at fault.
    static Result<Jump> from_json(const nlohmann::json& j) {
        // The presence check has to come first, because `[]` on a const JSON object is undefined
        // for a missing key. A float such as 7.0 is refused too, since it is not stored as an
        // integer.
        if (!j.contains("line") || !j["line"].is_number_integer())
            return fail("test_keys::Jump needs an integer `line`");
        return Jump(j["line"].get<int>());
    }
};
GUI_REGISTER_ACTION(Jump);
} // namespace test_keys

namespace {

// Each text goes through `parse` and back through `to_text`, which puts modifiers in one fixed
// order: `shift-alt-ctrl-p` comes out as `ctrl-alt-shift-p`.
TEST(Keystroke, ParsesAndFormatsCanonically) {
    struct Case {
        const char* text;
        const char* canonical; // nullptr: an error
        // True when the text said `cmd`, `secondary` or `platform`. All three print as `ctrl`, so
        // this flag is the only trace of the spelling left, and keymap ranking depends on it.
        bool secondary;
    };
    // A hyphen is both separator and key: `ctrl--` is ctrl with the hyphen key and `-` is that key
    // alone, while `ctrl-` has a separator with no key after it. Function keys are accepted at f12
    // and refused at f13, and a capital letter is not a way to write shift.
    const Case cases[] = {
        {"a", "a", false},
        {"ctrl-a", "ctrl-a", false},
        {"shift-alt-ctrl-p", "ctrl-alt-shift-p", false},
        {"cmd-s", "ctrl-s", true},
        {"secondary-shift-]", "ctrl-shift-]", true},
        {"platform-}", "ctrl-}", true},
        {"ctrl--", "ctrl--", false},
        {"-", "-", false},
        {"super-fn-f12", "super-fn-f12", false},
        {"pagedown", "pagedown", false},
        {"ctrl-", nullptr, false},
        {"ctrl-A", nullptr, false},
        {"hyper-x", nullptr, false},
        {"f13", nullptr, false},
        {"ctrl-enterx", nullptr, false},
    };
    for (auto& c : cases) {
        auto k = Keystroke::parse(c.text);
        if (!c.canonical) {
            // The assertion must stop the test here, because reading `error()` on the next line
            // needs a failed result.
            ASSERT_FALSE(k) << c.text;
            // `parse` quotes the whole text and gives no cause; the cause is what
            // `parse_explained` reports.
            EXPECT_EQ(k.error().message, std::string("invalid keystroke `") + c.text + "`");
            continue;
        }
        ASSERT_TRUE(k) << c.text;
        EXPECT_EQ(k->to_text(), c.canonical) << c.text;
        EXPECT_EQ(k->secondary_spelled, c.secondary) << c.text;
    }
}

TEST(Keystroke, ExplainsWhyATextIsNoKeystroke) {
    struct Case {
        const char* text;
        const char* reason; // nullptr: it parses
    };
    // `ctrl---` ends in the hyphen key, which leaves an empty piece between two separators, hence
    // the empty name in its message. The number in `f99999999999` does not fit in 32 bits, so it
    // must be refused and not wrap round to a real function key.
    const Case cases[] = {
        {"Shift-a", nullptr}, // modifier names ignore ASCII case
        {"control-x", nullptr},
        {"\xC3\xA9", nullptr}, // one produced character
        {"hyper-x", "unknown modifier `hyper`"},
        {"ctrl---", "unknown modifier ``"},
        {"cmd-", "`cmd-` has no key"},
        {"cmd-foo", "unknown key `foo`"},
        {"f01", "unknown key `f01`"}, // a typed key is never spelled so
        {"f99999999999", "unknown key `f99999999999`"},
        {"\xE0\x9F\xBF", "unknown key `\xE0\x9F\xBF`"}, // overlong
        {"\xED\xA0\x80", "unknown key `\xED\xA0\x80`"}, // surrogate
        {"\xC3", "unknown key `\xC3`"},
    };
    for (auto& c : cases) {
        auto k = Keystroke::parse_explained(c.text);
        if (!c.reason) {
            EXPECT_TRUE(k) << c.text;
            continue;
        }
        ASSERT_FALSE(k) << c.text;
        EXPECT_EQ(k.error().message, c.reason) << c.text;
    }
    // Any whitespace separates keystrokes, a tab as well as a space, and text with nothing but
    // whitespace splits into no pieces, not into one empty piece.
    auto seq = Keystroke::parse_sequence("ctrl-k\tctrl-s");
    ASSERT_TRUE(seq);
    EXPECT_EQ(seq->size(), 2u);
    EXPECT_EQ(Keystroke::split_sequence(" \n "), std::vector<std::string_view>{});
}

// `matches` is called on the binding with the typed keystroke as argument, and the two are not
// interchangeable. A typed shift is forgiven when the bound key is punctuation that may itself
// need shift, but not for a letter, and a shift that the binding names must be there.
TEST(Keystroke, ShiftedPunctuationMatchesABindingWithoutShift) {
    auto binding = *Keystroke::parse("secondary-}");
    auto typed = *Keystroke::parse("ctrl-shift-}");
    EXPECT_TRUE(binding.matches(typed));
    auto letter = *Keystroke::parse("ctrl-a");
    EXPECT_FALSE(letter.matches(*Keystroke::parse("ctrl-shift-a")));
    EXPECT_FALSE(Keystroke::parse("ctrl-shift-}")->matches(*Keystroke::parse("ctrl-}")));
}

// `build` hands back an action behind a pointer, so `equals` has to compare the concrete type
// first and the data after it.
TEST(Actions, BuiltByNameWithDataAndCompared) {
    auto save = ActionRegistry::build("test_keys::Save");
    ASSERT_TRUE(save);
    EXPECT_EQ((*save)->name(), "test_keys::Save");
    EXPECT_TRUE((*save)->equals(test_keys::Save{}));
    EXPECT_FALSE((*save)->equals(test_keys::Copy{}));
    auto missing = ActionRegistry::build("test_keys::Nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "no action named `test_keys::Nope`");
    // A braced list of pairs whose first item is a string becomes a JSON object, so this is an
    // object with the key `line`, not an array.
    nlohmann::json data = {{"line", 7}};
    auto jump = ActionRegistry::build("test_keys::Jump", &data);
    ASSERT_TRUE(jump);
    EXPECT_TRUE((*jump)->equals(test_keys::Jump(7)));
    EXPECT_FALSE((*jump)->equals(test_keys::Jump(8)));
    // The value is a string, so `Jump::from_json` fails and `build` has to pass that failure on
    // instead of returning a default Jump.
    nlohmann::json bad = {{"line", "x"}};
    EXPECT_FALSE(ActionRegistry::build("test_keys::Jump", &bad));
    auto names = ActionRegistry::names();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_NE(action_type_id("a::B"), action_type_id("a::C"));
}

TEST(ContextPredicate, EvaluatesAcrossTheStack) {
    // The outermost context comes first. `mode=full` belongs to the same level as `Editor`, which
    // is why the two can be joined with `&&`.
    std::vector<KeyContext> stack = {KeyContext::parse("Workspace"), KeyContext::parse("Pane"),
                                     KeyContext::parse("Editor mode=full"),
                                     KeyContext::parse("Picker")};
    struct Case {
        const char* pred;
        // Counted from 1 at the root: `Workspace` matches at 1 and `Picker` at 4. `nullopt` means
        // that no level satisfies the predicate.
        std::optional<size_t> depth;
    };
    // The right side of `>` gives the depth and the left side may match at any level above it:
    // `Workspace > Editor` gives 3 although `Pane` lies between them. Reversing the two finds
    // nothing, as no `Workspace` sits below `Editor`.
    const Case cases[] = {
        {"Editor", 3},
        {"Workspace", 1},
        {"Missing", std::nullopt},
        {"mode == full", 3},
        {"mode != full", 4}, // holds at every level without that value; the deepest counts
        {"Editor && mode == full", 3},
        {"Editor && Picker", std::nullopt}, // combine at the same level
        {"Editor || Picker", 4},
        {"!Editor", 4},
        {"Workspace > Editor", 3},
        {"Editor > Workspace", std::nullopt},
        {"Workspace > Pane > Picker", 4},
        {"Pane > (Editor || Picker) && !Missing", 4},
    };
    for (auto& c : cases) {
        auto p = ContextPredicate::parse(c.pred);
        ASSERT_TRUE(p) << c.pred;
        EXPECT_EQ(p->depth(stack), c.depth) << c.pred;
    }
    for (const char* bad : {"", "a &&", "(a", "a ==", "a b"})
        EXPECT_FALSE(ContextPredicate::parse(bad)) << bad;
}

TEST(ContextPredicate, ExplainsWhereATextStopsParsing) {
    // Offsets count from 0, and a missing `)` is reported at the end of the text: `(a` is two
    // characters long, hence offset 2. In the last text the second `!=` starts at offset 10, after
    // `a != b && `.
    const std::pair<const char*, const char*> cases[] = {
        {"", "empty context"},
        {" \t", "empty context"},
        {"(a", "missing `)` at offset 2"},
        {"a)", "unexpected `)` at offset 1"},
        {"a && ", "expected an identifier at the end"},
        {"&& a", "expected an identifier at `&& a`"},
        {"a != b && != c", "unexpected `!=` at offset 10"},
    };
    for (auto& [text, reason] : cases) {
        auto p = ContextPredicate::parse_explained(text);
        ASSERT_FALSE(p) << text;
        EXPECT_EQ(p.error().message, reason) << text;
        EXPECT_EQ(ContextPredicate::parse(text).error().message,
                  std::string("invalid context predicate `") + text + "`");
    }
    EXPECT_TRUE(ContextPredicate::parse_explained("a\n&& !b"));
}

// A predicate comes from the user's configuration; however deep or long, it is refused with a
// reason rather than exhausting the stack of the parser, of evaluation or of its release.
TEST(ContextPredicate, DeepOrLongTextsAreRefusedWithAReason) {
    // Wraps one `a` in `depth` pairs of parentheses, so `nested(2)` is `((a))`.
    auto nested = [](int depth) { return std::string(depth, '(') + "a" + std::string(depth, ')'); };
    // One term plus 255 more makes 256, the largest count accepted. The refused list adds a single
    // term to this same text.
    std::string terms = "a";
    for (int i = 0; i < 255; ++i)
        terms += " && a";
    const KeyContext stack[] = {KeyContext::parse("a")};
    // The largest texts that still parse. Each is also evaluated and then destroyed at the end of
    // its iteration, so all three recursions run at full depth.
    for (const std::string& text : {nested(63), std::string(63, '!') + "a", terms}) {
        auto p = ContextPredicate::parse_explained(text);
        ASSERT_TRUE(p) << p.error().message;
        (void)p->depth(stack);
    }
    // With 64 opening parentheses at offsets 0 to 63, the `a` at offset 64 is one level too deep.
    // The texts with 200000 characters report that same offset, which shows that parsing stops at
    // the limit and does not read on to the end.
    const std::pair<std::string, std::string> refused[] = {
        {nested(64), "nested more than 64 deep at offset 64"},
        {std::string(200000, '(') + "a", "nested more than 64 deep at offset 64"},
        {std::string(200000, '!') + "a", "nested more than 64 deep at offset 64"},
        {terms + " && a", "more than 256 terms"},
    };
    for (const auto& [text, reason] : refused) {
        auto p = ContextPredicate::parse_explained(text);
        // Only the first 80 characters are printed, since a failing text may be 200000 characters
        // long.
        ASSERT_FALSE(p) << text.substr(0, 80);
        EXPECT_EQ(p.error().message, reason);
    }
}

// Makes a binding from a temporary action by cloning it, as the binding needs an action of its
// own. Bad keys or a bad predicate panic with the parser's message, so a typo in a test shows up
// where it was made.
KeyBinding bind(const char* keys, const Action& a,
                std::optional<std::string_view> pred = std::nullopt) {
    auto b = KeyBinding::make(keys, a.clone(), pred);
    if (!b)
        panic(b.error().message);
    // The binding lives inside the result, so without the explicit move this would ask for a copy.
    return std::move(*b);
}

TEST(Keymap, RanksBySpellingThenDepthThenBindOrder) {
    Keymap km;
    // `ctrl-s` and `cmd-s` stand for the same key press, so both answer it and only the rank tells
    // them apart. The `up` bindings vary depth and order: one for the inner `Editor`, two for the
    // outer `Picker`.
    km.add({bind("ctrl-s", test_keys::Copy{}, "Editor"), bind("cmd-s", test_keys::Save{}),
            bind("up", test_keys::MoveUp{}, "Editor"), bind("up", test_keys::Jump(1), "Picker"),
            bind("up", test_keys::Jump(2), "Picker")});
    std::vector<KeyContext> stack = {KeyContext::parse("Picker"), KeyContext::parse("Editor")};
    auto s = *Keystroke::parse("ctrl-s");
    auto m = km.match(std::span(&s, 1), stack);
    // Candidates come best first, and the losers stay in the list. The size is asserted so that
    // the indexing below cannot run past the end.
    ASSERT_EQ(m.candidates.size(), 2u);
    // The cmd-spelled binding wins over the deeper literal-ctrl one.
    EXPECT_EQ(m.candidates[0]->action().name(), "test_keys::Save");
    auto up = *Keystroke::parse("up");
    m = km.match(std::span(&up, 1), stack);
    ASSERT_EQ(m.candidates.size(), 3u);
    EXPECT_EQ(m.candidates[0]->action().name(), "test_keys::MoveUp");  // deeper context
    EXPECT_TRUE(m.candidates[1]->action().equals(test_keys::Jump(2))); // later bind
    EXPECT_TRUE(m.candidates[2]->action().equals(test_keys::Jump(1)));
}

// Bindings for a text field rank after those of the view directly around it but before the ones
// further out. The field is marked through `text_field()`, and an unmarked `Editor` context in the
// same place keeps its full depth.
TEST(Keymap, ATextFieldsBindingsRankJustBelowTheViewAroundIt) {
    Keymap km;
    km.add({bind("enter", test_keys::MoveUp{}, "Editor"),
            bind("enter", test_keys::Jump(1), "Picker"),
            bind("left", test_keys::MoveUp{}, "Editor"), bind("left", test_keys::Jump(2))});
    KeyContext field = KeyContext::parse("Editor");
    field.text_field();
    const struct {
        std::vector<KeyContext> stack;
        const char* key;
        // Action names, best candidate first. Names are enough here, because the two Jump bindings
        // belong to different keys and never meet in one list.
        std::vector<std::string> want;
    } cases[] = {
        // The picker's key comes before its query field's; the field still beats the window.
        {{KeyContext::parse("Workspace"), KeyContext::parse("Picker"), field},
         "enter",
         {"test_keys::Jump", "test_keys::MoveUp"}},
        {{KeyContext::parse("Workspace"), KeyContext::parse("Picker"), field},
         "left",
         {"test_keys::MoveUp", "test_keys::Jump"}},
        // A full editor inside the same view keeps its own keys.
        {{KeyContext::parse("Workspace"), KeyContext::parse("Picker"), KeyContext::parse("Editor")},
         "enter",
         {"test_keys::MoveUp", "test_keys::Jump"}},
        // A field at the root has no view around it to yield to.
        {{field}, "left", {"test_keys::MoveUp", "test_keys::Jump"}},
    };
    for (const auto& c : cases) {
        auto k = *Keystroke::parse(c.key);
        auto m = km.match(std::span(&k, 1), c.stack);
        std::vector<std::string> got;
        for (const auto* b : m.candidates)
            got.emplace_back(b->action().name());
        EXPECT_EQ(got, c.want) << c.key << " at depth " << c.stack.size();
    }
}

TEST(Keymap, ReportsPendingPrefixes) {
    Keymap km;
    // `ctrl-k` is a complete binding and also the start of `ctrl-k ctrl-s`, so after the first
    // press both facts must be reported: Copy as a candidate, and `pending` because more keys
    // could follow.
    km.add({bind("ctrl-k ctrl-s", test_keys::Save{}), bind("ctrl-k", test_keys::Copy{}),
            bind("ctrl-x", Unbound{})});
    auto k = *Keystroke::parse("ctrl-k");
    // With no contexts at all, bindings without a predicate still match.
    auto m = km.match(std::span(&k, 1), {});
    EXPECT_TRUE(m.pending);
    ASSERT_EQ(m.candidates.size(), 1u);
    auto seq = *Keystroke::parse_sequence("ctrl-k ctrl-s");
    m = km.match(seq, {});
    EXPECT_FALSE(m.pending);
    ASSERT_EQ(m.candidates.size(), 1u);
    EXPECT_EQ(m.candidates[0]->action().name(), "test_keys::Save");
    EXPECT_EQ(km.bindings_for(test_keys::Save{}).size(), 1u);
}

} // namespace
