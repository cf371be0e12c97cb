// Key dispatch through listeners, key contexts and the keymap; focus; the text-input client.
#include "text_field.h"

#include <gtest/gtest.h>

using namespace gui;

// Drives simulated windows through TestApp and checks where keystrokes, actions, focus changes and
// typed text end up. The dispatch cases share Fixture, whose Root view nests one focusable element
// in another; its listeners append to the fixture's log, and the order of that log is what gets
// compared. The focus cases register enter and leave observers and check when they run. The text
// cases focus a field from text_field.h and read back the state it shares with the view.
GUI_ACTION(test_dispatch, Confirm)
GUI_ACTION(test_dispatch, Cancel)
GUI_ACTION(test_dispatch, Chord)

namespace {

struct Root {
    std::vector<std::string>* log;
    FocusHandle outer, inner;
    bool inner_passes = false;
    bool stop_in_capture = false;
    std::vector<Subscription> subs;

    ElementPtr render(Window&, Context<Root>&) {
        auto* l = log;
        // The flags are copied into the handlers, so a change to them has no effect on handlers
        // already built; a new frame has to be drawn first.
        bool pass = inner_passes, stop = stop_in_capture;
        // Makes a logging listener for one element. It is called in both phases, so a keystroke
        // that isn't stopped leaves two entries per listener, such as "capture inner enter" and
        // later "bubble inner enter".
        auto keys = [l, stop](const char* who) {
            return [l, who, stop](const KeyDownEvent& e, Phase p, Window&, App& app) {
                l->push_back(std::string(p == Phase::Capture ? "capture " : "bubble ") + who + " " +
                             e.keystroke.key);
                if (stop && p == Phase::Capture && std::string(who) == "inner")
                    app.stop_propagation();
            };
        };
        return div()
            .key_context("Workspace")
            .track_focus(outer)
            .on_key_down(keys("outer"))
            .on_action<test_dispatch::Confirm>([l](const test_dispatch::Confirm&, Window&, App&) {
                l->push_back("outer Confirm");
            })
            .on_action_capture<test_dispatch::Confirm>(
                [l](const test_dispatch::Confirm&, Window&, App&) {
                    // Runs before the inner handler although it belongs to the outer element,
                    // because the capture phase goes from the outside in.
                    l->push_back("outer capture Confirm");
                })
            .child(div()
                       .key_context("Editor")
                       .track_focus(inner)
                       .on_key_down(keys("inner"))
                       .on_action<test_dispatch::Confirm>(
                           [l, pass](const test_dispatch::Confirm&, Window&, App& app) {
                               // An action stops at the first bubble handler that takes it, so
                               // "outer Confirm" follows this entry only when pass_on() is called.
                               l->push_back("inner Confirm");
                               if (pass)
                                   app.pass_on();
                           })
                       .on_action<test_dispatch::Chord>([l](const test_dispatch::Chord&, Window&,
                                                            App&) { l->push_back("inner Chord"); })
                       .child("text"));
    }
};

struct Fixture {
    // Declared before t, so it is destroyed after the app whose view and listeners hold pointers
    // to it.
    std::vector<std::string> log;
    TestApp t;
    WindowRef<Root> w;
    // Enter is bound only inside Editor, escape under Workspace, and the chord needs an Editor
    // nested in a Workspace. Root gets the address of log, so a Fixture must stay where it was
    // built.
    Fixture() {
        App& app = t.app();
        app.add_key_bindings(
            {*KeyBinding::make("enter", std::make_unique<test_dispatch::Confirm>(), "Editor"),
             *KeyBinding::make("escape", std::make_unique<test_dispatch::Cancel>(), "Workspace"),
             *KeyBinding::make("ctrl-k ctrl-c", std::make_unique<test_dispatch::Chord>(),
                               "Workspace > Editor")});
        w = t.open_window<Root>({400, 300}, [&](Window&, App& a) {
            return a.make<Root>([&](Context<Root>& cx) {
                return Root{&log, cx->new_focus_handle(), cx->new_focus_handle()};
            });
        });
    }
    // Writes made through this reference bypass w.update(), so tests that set a flag here call
    // refresh() and park before sending keys, to have render() copy the new value into the
    // handlers.
    Root& root() { return const_cast<Root&>(w.root(t.app())->read(t.app())); }
    void focus_inner() {
        (void)w.update(t.app(), [](Root& r, Window& win, Context<Root>&) { r.inner.focus(win); });
        t.run_until_parked();
    }
};

TEST(Dispatch, KeyListenersCaptureThenBubbleThenActionsAlongTheFocusPath) {
    Fixture f;
    f.focus_inner();
    f.t.keystrokes(f.w, "enter");
    // Key listeners run first, in both phases, and only then is the binding's action dispatched.
    // "outer Confirm" is missing because the inner handler consumed the action.
    EXPECT_EQ(f.log, (std::vector<std::string>{"capture outer enter", "capture inner enter",
                                               "bubble inner enter", "bubble outer enter",
                                               "outer capture Confirm", "inner Confirm"}));
}

TEST(Dispatch, PassOnLetsTheActionReachOuterHandlers) {
    Fixture f;
    f.root().inner_passes = true;
    f.focus_inner();
    f.t.window(f.w).refresh();
    f.t.run_until_parked();
    f.log.clear();
    f.t.keystrokes(f.w, "enter");
    // Guards the size() - 2 below, which would wrap round on a shorter log.
    ASSERT_GE(f.log.size(), 2u);
    EXPECT_EQ(f.log[f.log.size() - 2], "inner Confirm");
    EXPECT_EQ(f.log.back(), "outer Confirm");
}

TEST(Dispatch, StopPropagationInCaptureConsumesTheKeystroke) {
    Fixture f;
    f.root().stop_in_capture = true;
    f.focus_inner();
    f.t.window(f.w).refresh();
    f.t.run_until_parked();
    f.log.clear();
    f.t.keystrokes(f.w, "enter");
    // Stopping at the inner capture listener drops the whole bubble phase and the binding too:
    // enter is bound here, yet no Confirm entry appears.
    EXPECT_EQ(f.log, (std::vector<std::string>{"capture outer enter", "capture inner enter"}));
}

TEST(Dispatch, PredicatesFollowTheFocusedContextStack) {
    Fixture f;
    // Focus on the outer element: "Editor" is not on the stack, so enter is unbound.
    (void)f.w.update(f.t.app(), [](Root& r, Window& win, Context<Root>&) { r.outer.focus(win); });
    f.t.run_until_parked();
    f.log.clear();
    f.t.keystrokes(f.w, "enter");
    // The inner element is off the focus path, so its listener stays silent. The outer one does
    // handle Confirm, but no binding matches to send it.
    EXPECT_EQ(f.log, (std::vector<std::string>{"capture outer enter", "bubble outer enter"}));
    auto stack = f.t.window(f.w).context_stack();
    ASSERT_EQ(stack.size(), 1u);
    EXPECT_TRUE(stack[0].has("Workspace"));
}

TEST(Dispatch, MultiStrokeBindingsWaitAndTimeOut) {
    Fixture f;
    f.focus_inner();
    f.log.clear();
    f.t.keystrokes(f.w, "ctrl-k");
    // ctrl-k is a prefix of the chord, so it is held until the next stroke or the timeout decides.
    EXPECT_EQ(f.t.window(f.w).pending_keystrokes().size(), 1u);
    f.t.keystrokes(f.w, "ctrl-c");
    EXPECT_EQ(f.log.back(), "inner Chord");
    EXPECT_TRUE(f.t.window(f.w).pending_keystrokes().empty());
    // A pending prefix expires after a second of app time.
    f.t.keystrokes(f.w, "ctrl-k");
    f.t.advance_time(Duration(1000));
    EXPECT_TRUE(f.t.window(f.w).pending_keystrokes().empty());
}

TEST(Focus, ObserversRunAtTheFlushForEnteringAndLeaving) {
    Fixture f;
    f.focus_inner();
    std::vector<std::string> events;
    auto& app = f.t.app();
    auto watcher = app.make<int>([&](Context<int>& cx) {
        Window& win = f.t.window(f.w);
        const Root& r = f.w.root(app)->read(app);
        cx.when_focus_leaves(r.inner, win, [&](int&, Window&, Context<int>&) {
              events.push_back("inner left");
          }).detach();
        cx.when_focus_enters(r.outer, win, [&](int&, Window&, Context<int>&) {
              events.push_back("outer entered");
          }).detach();
        return 0;
    });
    // Moving focus from inner to its ancestor: inner leaves; outer stays on the path (no enter).
    (void)f.w.update(app, [&](Root& r, Window& win, Context<Root>&) {
        r.outer.focus(win);
        EXPECT_TRUE(r.outer.is_focused(win)); // visible at once
        EXPECT_TRUE(events.empty());          // observers wait for the flush
    });
    EXPECT_EQ(events, std::vector<std::string>{"inner left"});
    (void)f.w.update(app, [&](Root& r, Window& win, Context<Root>&) {
        r.inner.focus(win);
        EXPECT_TRUE(r.outer.focus_within(win));
    });
    // Outer was on the path before and after this move, so it doesn't enter again, and inner
    // gaining focus is nothing to its leave observer.
    EXPECT_EQ(events, std::vector<std::string>{"inner left"});
    (void)watcher;
}

TEST(Focus, DroppingTheFocusedHandleLeavesNoFocus) {
    TestApp t;
    struct V {
        ElementPtr render(Window&, Context<V>&) { return div(); }
    };
    auto w = t.open_window<V>(
        {100, 100}, [](Window&, App& a) { return a.make<V>([](Context<V>&) { return V{}; }); });
    Window& win = t.window(w);
    {
        // The only handle to this focus target. The window doesn't keep it alive, so focus ends
        // with the scope.
        auto h = t.app().new_focus_handle();
        h.focus(win);
        EXPECT_TRUE(win.focused());
    }
    EXPECT_FALSE(win.focused());
}

struct FieldView {
    FocusHandle focus;
    // Shared with the field elements that render() builds, so the text outlives a frame and a test
    // can hold its own pointer to it.
    std::shared_ptr<gui_test::FieldState> state = std::make_shared<gui_test::FieldState>();
    ElementPtr render(Window&, Context<FieldView>&) {
        return div().child(gui_test::text_field(focus, state));
    }
};

TEST(TextInput, TypedAndComposedTextReachTheFocusedClient) {
    TestApp t;
    auto w = t.open_window<FieldView>({300, 100}, [](Window&, App& a) {
        return a.make<FieldView>(
            [](Context<FieldView>& cx) { return FieldView{cx->new_focus_handle()}; });
    });
    auto state = w.root(t.app())->read(t.app()).state;
    t.type(w, "ab");
    EXPECT_EQ(state->text, ""); // nothing focused: typed text goes nowhere
    (void)w.update(t.app(),
                   [](FieldView& v, Window& win, Context<FieldView>&) { v.focus.focus(win); });
    t.run_until_parked();
    t.type(w, "ab c");
    EXPECT_EQ(state->text, "ab c");
    t.ime_compose(w, "に", Utf16Range{1, 1});
    EXPECT_EQ(state->text, "ab cに");
    ASSERT_TRUE(state->marked);
    // The four units of "ab c" come first, so the one-unit composed text is marked as 4 to 5.
    EXPECT_EQ(*state->marked, (Utf16Range{4, 5}));
    t.ime_compose(w, "日本", Utf16Range{2, 2});
    EXPECT_EQ(state->text, "ab c日本");
    EXPECT_EQ(*state->marked, (Utf16Range{4, 6}));
    t.ime_commit(w, "日本語");
    EXPECT_EQ(state->text, "ab c日本語");
    EXPECT_FALSE(state->marked);
    // Commit replaces the marked text, clears the mark and leaves an empty selection after it: 4 +
    // 3 = 7.
    EXPECT_EQ(state->selection, (Utf16Range{7, 7}));
    // The platform queries go through the window's handler.
    auto& handler = t.window(w).input_handler();
    Utf16Range adjusted;
    EXPECT_EQ(t.app().update([&](App&) {
        // The requested end lies far past the text. The handler cuts it to the real length, 7, and
        // reports the range it used through adjusted.
        return handler.text_for_range({4, 99}, adjusted);
    }),
              std::optional<std::string>("日本語"));
    EXPECT_EQ(adjusted, (Utf16Range{4, 7}));
    // The painted scene shows the text once the view redraws.
    t.window(w).refresh();
    t.run_until_parked();
    EXPECT_FALSE(t.find_text(w, "ab c日本語").empty());
}

TEST(TextInput, StrokesDroppedFromAPendingSequenceStillType) {
    TestApp t;
    // The same letters are both a binding and ordinary text, so the window has to hold "j" until
    // it knows which one is meant.
    t.app().add_key_bindings(
        {*KeyBinding::make("j k", std::make_unique<test_dispatch::Cancel>(), "TextField")});
    auto w = t.open_window<FieldView>({300, 100}, [](Window&, App& a) {
        return a.make<FieldView>(
            [](Context<FieldView>& cx) { return FieldView{cx->new_focus_handle()}; });
    });
    auto state = w.root(t.app())->read(t.app()).state;
    (void)w.update(t.app(),
                   [](FieldView& v, Window& win, Context<FieldView>&) { v.focus.focus(win); });
    t.run_until_parked();
    t.type(w, "j");
    EXPECT_EQ(state->text, ""); // waiting for "k"
    t.type(w, "x");
    // "x" can't continue the sequence, so the held "j" is typed first and "x" after it, keeping
    // the order of the strokes.
    EXPECT_EQ(state->text, "jx");
    t.type(w, "j");
    t.advance_time(Duration(1000));
    EXPECT_EQ(state->text, "jxj");
    t.type(w, "jk"); // the binding: nothing typed
    EXPECT_EQ(state->text, "jxj");
}

} // namespace

namespace {
// Two fields painted in order; typing must follow focus, not paint order.
struct TwoFields {
    // unregistered is tracked by a plain div, so it can take focus but has no text client behind
    // it.
    FocusHandle first, second, unregistered;
    std::shared_ptr<gui_test::FieldState> a = std::make_shared<gui_test::FieldState>();
    std::shared_ptr<gui_test::FieldState> b = std::make_shared<gui_test::FieldState>();
    ElementPtr render(Window&, Context<TwoFields>&) {
        return div()
            .child(gui_test::text_field(first, a))
            .child(gui_test::text_field(second, b))
            .child(div().track_focus(unregistered).child("label"));
    }
};
} // namespace

TEST(TextInput, TypingReachesTheFocusedFieldWhicheverPaintsLast) {
    TestApp t;
    auto w = t.open_window<TwoFields>({300, 200}, [](Window&, App& a) {
        return a.make<TwoFields>([](Context<TwoFields>& cx) {
            return TwoFields{cx->new_focus_handle(), cx->new_focus_handle(),
                             cx->new_focus_handle()};
        });
    });
    auto& v = w.root(t.app())->read(t.app());
    auto a = v.a, b = v.b;
    // Takes a pointer to member so that one helper can focus any of the three handles, then parks
    // so that pending work is done before typing.
    auto focus = [&](FocusHandle TwoFields::*h) {
        (void)w.update(t.app(),
                       [h](TwoFields& v, Window& win, Context<TwoFields>&) { (v.*h).focus(win); });
        t.run_until_parked();
    };
    focus(&TwoFields::first);
    t.type(w, "x");
    focus(&TwoFields::second);
    t.type(w, "y");
    focus(&TwoFields::first);
    // A commit with no composition before it is plain insertion. It lands after "x" in the first
    // field although the second is painted later.
    t.ime_commit(w, "z");
    EXPECT_EQ(a->text, "xz");
    EXPECT_EQ(b->text, "y");
    // A focused element that offers no input takes no typing, even with other fields on screen.
    focus(&TwoFields::unregistered);
    t.type(w, "q");
    EXPECT_EQ(a->text, "xz");
    EXPECT_EQ(b->text, "y");
    // With no client behind the focused element, the window's handler still answers, with an empty
    // result.
    EXPECT_FALSE(t.window(w).input_handler().bounds_for_range({0, 0}));
}

namespace {
// A bar whose query field is created and focused in one update, like a find bar.
struct Bar {
    FocusHandle bar, query;
    bool open = false;
    bool focused = false;
    std::vector<std::string> log;
    std::vector<Subscription> subs;
    ElementPtr render(Window&, Context<Bar>&) {
        Div root = div();
        root.track_focus(bar).child("bar");
        // The query is tracked under the bar only while open; focusing it then puts both on the
        // focus path.
        if (open)
            root.child(div().track_focus(query).child("query"));
        return root;
    }
};
} // namespace

TEST(Focus, FocusingAnElementCreatedInTheSameUpdateKeepsItsAncestorsFocused) {
    TestApp t;
    auto w = t.open_window<Bar>({300, 100}, [](Window& win, App& a) {
        return a.make<Bar>([&win](Context<Bar>& cx) {
            Bar b{cx->new_focus_handle(), cx->new_focus_handle()};
            // The callback's b is the live view and hides the local b, which this function
            // returns.
            b.subs.push_back(cx.when_focus_enters(b.bar, win, [](Bar& b, Window&, Context<Bar>&) {
                b.focused = true;
                b.log.push_back("enter");
            }));
            b.subs.push_back(cx.when_focus_leaves(b.bar, win, [](Bar& b, Window&, Context<Bar>&) {
                b.focused = false;
                b.log.push_back("leave");
            }));
            return b;
        });
    });
    auto& app = t.app();
    auto log = [&] { return w.root(app)->read(app).log; };
    (void)w.update(app, [](Bar& b, Window& win, Context<Bar>&) { b.bar.focus(win); });
    t.run_until_parked();
    ASSERT_EQ(log(), std::vector<std::string>{"enter"});
    // Open the query and focus it in the same update: the bar stays on the focus path.
    (void)w.update(app, [](Bar& b, Window& win, Context<Bar>& cx) {
        b.open = true;
        cx.notify();
        // No frame contains the query yet, so its place under the bar hasn't been drawn when focus
        // moves. The observers must not take that gap for the bar losing focus.
        b.query.focus(win);
    });
    EXPECT_EQ(log(), std::vector<std::string>{"enter"});
    t.run_until_parked();
    EXPECT_EQ(log(), std::vector<std::string>{"enter"});
    EXPECT_TRUE(w.root(app)->read(app).focused);
    // Closing the query and focusing the bar again: still focused, no spurious events.
    (void)w.update(app, [](Bar& b, Window& win, Context<Bar>& cx) {
        b.open = false;
        cx.notify();
        b.bar.focus(win);
    });
    t.run_until_parked();
    EXPECT_EQ(log(), std::vector<std::string>{"enter"});
    EXPECT_TRUE(w.root(app)->read(app).focused);
    // Blurring leaves once.
    (void)w.update(app, [](Bar&, Window& win, Context<Bar>&) { win.blur(); });
    EXPECT_EQ(log(), (std::vector<std::string>{"enter", "leave"}));
}
