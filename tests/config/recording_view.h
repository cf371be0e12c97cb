// A test view that records every catalogue action reaching it: an outer element handling them
// all and a focusable inner element in the key context "Editor".
#pragma once

#include "config/actions.h"

#include <gui/test_app.h>

#include <string>
#include <vector>

namespace kiv::testing {

// Handlers append names in the order the actions arrive, so a test can send keys and compare the
// log with what it expects.
struct RecordingView {
    // Borrowed, not owned: the vector must outlive the view and its handlers, which write through
    // this pointer.
    std::vector<std::string>* log;
    gui::FocusHandle outer_focus, editor_focus;

    // The elements are nested, so focus on the inner one puts "Editor" inside "Workspace", while
    // focus on the outer one leaves "Workspace" alone.
    gui::ElementPtr render(gui::Window&, gui::Context<RecordingView>&) {
        gui::Div outer = gui::div();
        outer.key_context("Workspace").track_focus(outer_focus).size_full();
        // The handlers capture this copy of the pointer instead of the view itself.
        auto* l = log;
// Registers one handler per action type on the outer element.
#define KIV_RECORD(ns, Name)                                                                       \
    outer.on_action<actions::ns::Name>(                                                            \
        [l](const actions::ns::Name& a, gui::Window&, gui::App&) { l->emplace_back(a.name()); });
// The catalogue lists pass just an action's name, so each needs a wrapper that supplies its
// namespace.
#define KIV_RECORD_APP(Name) KIV_RECORD(app, Name)
#define KIV_RECORD_EDITOR(Name) KIV_RECORD(editor, Name)
#define KIV_RECORD_PANE(Name) KIV_RECORD(pane, Name)
#define KIV_RECORD_WORKSPACE(Name) KIV_RECORD(workspace, Name)
#define KIV_RECORD_REVIEW(Name) KIV_RECORD(review, Name)
#define KIV_RECORD_FILETREE(Name) KIV_RECORD(filetree, Name)
#define KIV_RECORD_PICKER(Name) KIV_RECORD(picker, Name)
#define KIV_RECORD_PREVIEW(Name) KIV_RECORD(preview, Name)
#define KIV_RECORD_HISTORY(Name) KIV_RECORD(history, Name)
#define KIV_RECORD_LICENSES(Name) KIV_RECORD(licenses, Name)
#define KIV_RECORD_ABOUT(Name) KIV_RECORD(about, Name)
        // A list added to the catalogue needs its own wrapper and line here, or its actions go
        // unrecorded.
        KIV_ACTIONS_APP(KIV_RECORD_APP)
        KIV_ACTIONS_EDITOR(KIV_RECORD_EDITOR)
        KIV_ACTIONS_PANE(KIV_RECORD_PANE)
        KIV_ACTIONS_WORKSPACE(KIV_RECORD_WORKSPACE)
        KIV_ACTIONS_REVIEW(KIV_RECORD_REVIEW)
        KIV_ACTIONS_FILETREE(KIV_RECORD_FILETREE)
        KIV_ACTIONS_PICKER(KIV_RECORD_PICKER)
        KIV_ACTIONS_PREVIEW(KIV_RECORD_PREVIEW)
        KIV_ACTIONS_HISTORY(KIV_RECORD_HISTORY)
        KIV_ACTIONS_LICENSES(KIV_RECORD_LICENSES)
        KIV_ACTIONS_ABOUT(KIV_RECORD_ABOUT)
        outer.child(gui::div().key_context("Editor").track_focus(editor_focus).size_full());
        return outer;
    }
};

// A window showing a RecordingView.
inline gui::WindowRef<RecordingView> open_recording_window(gui::TestApp& t,
                                                           std::vector<std::string>& log) {
    // The view stores the address of the caller's log, so that vector has to stay alive and in
    // place while the window is open. Each view gets two separate focus handles, letting a test
    // choose which element has focus.
    return t.open_window<RecordingView>({400, 300}, [&](gui::Window&, gui::App& app) {
        return app.make<RecordingView>([&](gui::Context<RecordingView>& cx) {
            return RecordingView{&log, cx->new_focus_handle(), cx->new_focus_handle()};
        });
    });
}

} // namespace kiv::testing
