/*
 * Carries the open windows across an update restart. In the old process install_and_restart saves
 * a session file and installs the staged update in the background; restart_step then rewrites the
 * session, starts a shell helper and quits, or swaps the old application back when rewriting or
 * launching fails. In the new process restore_path checks the file, puts its drafts into the
 * recovery store and opens the windows through a callback. A SessionFile owns the file until
 * launch keeps it, so an abandoned update deletes it. Progress is shared through the Updater
 * global.
 */
#include "app/update_session.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "instance/instance.h"
#include "instrument/trace.h"
#include "markdown/preview/preview.h"
#include "recovery/recovery_keys.h"
#include "sys/environment.h"
#include "sys/files.h"
#include "sys/log.h"
#include "sys/process.h"
#include "update/build_settings.h"
#include "update/staged.h"
#include "update/updater.h"
#include "workspace/services/loading.h"
#include "workspace/services/recovery_schedule.h"
#include "workspace/services/trust.h"

#include <gui/task.h>
#include <gui/window.h>

#include <set>

namespace kiv::update_session {

using updater::Intent;
using updater::refresh;
using updater::Updater;
using updater::UpdateState;

using updater::session::CleanBuffer;
using updater::session::FILE_PREFIX;
using updater::session::is_file_name;
using updater::session::MAX_SESSION_BYTES;
using updater::session::parse;
using updater::session::ReleaseNotes;
using updater::session::RESTORE_OPTION;
using updater::session::SavedSession;
using updater::session::SavedWindow;
using updater::session::to_json;

namespace {

auto log() {
    return sys::logger("kiv::updater");
}

// The restart helper: waits while the old process exists, then becomes the new executable.
constexpr std::string_view RESTART_SCRIPT =
    "parent=$1; shift; while kill -0 \"$parent\" 2>/dev/null; do sleep 0.1; done; exec \"$@\"";

std::string effective_owner(const recovery::Snapshot& s) {
    return s.owner_name();
}

Status store_snapshot(const recovery::Snapshot& snapshot) {
    instrument::trace::StreamId stream = instrument::trace::next_stream();
    instrument::trace::bind_path(stream, snapshot.path);
    return recovery::write_with_trace(snapshot, std::nullopt, 0, 0, stream);
}

// The stale records of the clean buffers go, the unsaved buffers are written now.
Status put_in_store(const std::vector<SavedWindow>& windows) {
    // Removal covers all windows before the first write. If one window holds a key and owner as
    // clean and another holds the same pair as unsaved, the unsaved text is written last and
    // survives.
    for (const SavedWindow& w : windows)
        for (const CleanBuffer& c : w.clean_buffers)
            recovery::remove_owned(c.key, c.owner);
    for (const SavedWindow& w : windows)
        for (const recovery::Snapshot& s : w.snapshots)
            TRY(store_snapshot(s));
    return ok();
}

// One window that cannot be read fails the whole collection, since a session without it would lose
// that window at the restart. Windows that are not workspaces are skipped.
Result<std::vector<SavedWindow>> collect_all(gui::App& app) {
    std::vector<SavedWindow> out;
    for (const auto& w : app.windows()) {
        auto ws = w.downcast<workspace::Workspace>(app);
        if (!ws)
            continue;
        auto saved = ws->update(app, [&](workspace::Workspace& workspace, gui::Window&,
                                         gui::Context<workspace::Workspace>& cx) {
            return collect(workspace, cx.app());
        });
        if (!saved)
            return fail(saved.error().message);
        out.push_back(std::move(*saved));
    }
    return out;
}

// Notes of another version than the running one are stale and dropped.
Status show_release_notes(const gui::AnyWindowRef& window, const ReleaseNotes& notes,
                          gui::App& app) {
    if (notes.version != build::VERSION || trim(notes.markdown).empty())
        return ok();
    auto ws = window.downcast<workspace::Workspace>(app);
    if (!ws)
        return fail("window not found");
    auto shown = ws->update(app, [&](workspace::Workspace& workspace, gui::Window& win,
                                     gui::Context<workspace::Workspace>& cx) {
        workspace.open_release_notes(notes.version, notes.markdown, win, cx);
        // A scripted run must not take the focus from the desktop.
        if (!sys::env_present("KIV_AUTOTEST"))
            win.activate();
    });
    if (!shown)
        return fail(shown.error().message);
    return ok();
}

} // namespace

// The file held so far moves into `gone`, whose destructor deletes it at the end of the block.
// Without the self-assignment test an object would delete its own file this way.
SessionFile& SessionFile::operator=(SessionFile&& o) noexcept {
    if (this != &o) {
        SessionFile gone(std::move(*this));
        fd_ = std::move(o.fd_);
        path_ = std::exchange(o.path_, {});
    }
    return *this;
}

// An empty path marks an object that owns nothing: default-constructed, moved from or kept. Moves
// empty the source path explicitly for this reason, or two objects would delete the same file.
SessionFile::~SessionFile() {
    fd_.reset();
    if (!path_.empty())
        (void)sys::remove_file(path_);
}

fs::path SessionFile::keep() {
    fd_.reset();
    return std::exchange(path_, {});
}

// A path enters `files` once, in tab order. A buffer with a path and no changes goes to
// clean_buffers; other buffers, even an untitled one without edits, become snapshots. An
// unmodified a.txt beside an untitled note gives one file, one clean entry and one snapshot.
SavedWindow collect(const workspace::Workspace& ws, const gui::App& app) {
    SavedWindow out;
    out.root = ws.project_root();
    const workspace::GitTrustScope trust = ws.trust_scope();
    out.git_trust_required = trust.required;
    out.trusted_git_root = trust.root;
    out.trusted_git_root_exact = trust.exact;
    std::set<std::string> snapshot_keys;
    std::vector<recovery::Snapshot> pending;
    auto add_file = [&](const fs::path& p) {
        if (std::find(out.files.begin(), out.files.end(), p) == out.files.end())
            out.files.push_back(p);
    };
    auto add_editor = [&](const editor::Editor& e) {
        if (e.buffer().path)
            add_file(*e.buffer().path);
        if (e.buffer().path && !e.buffer().is_modified()) {
            out.clean_buffers.push_back(
                {e.document().recovery_key(), e.document().recovery_owner()});
        } else if (snapshot_keys.insert(e.document().recovery_key()).second) {
            out.snapshots.push_back(
                workspace::snapshot_of(e, e.document().recovery_key(), ws.project_root()));
        }
    };
    for (const auto& pane : ws.root().panes())
        for (const auto& tab : pane.read(app).items) {
            if (auto editor = tab.item.as<editor::Editor>()) {
                add_editor(editor->read(app));
            } else if (auto preview = tab.item.as<markdown::preview::MarkdownPreview>()) {
                // A reading view stands in for its editor; a side preview adds nothing.
                if (const auto& p = preview->read(app); p.reading_view())
                    add_editor(p.source().read(app));
            } else if (auto loading = tab.item.as<workspace::LoadingFile>()) {
                const workspace::LoadingFile& l = loading->read(app);
                add_file(l.path());
                if (l.pending_snapshot())
                    pending.push_back(*l.pending_snapshot());
            }
        }
    // Waiting snapshots of loading tabs are settled after the walk, because an editor in a later
    // tab may hold the same record. Key and owner must both match: if (k1, A) is a clean buffer, a
    // waiting (k1, A) is dropped, while (k1, B) is kept.
    for (auto& s : pending) {
        const std::string owner = effective_owner(s);
        bool covered = std::any_of(out.snapshots.begin(), out.snapshots.end(), [&](const auto& o) {
            return o.key == s.key && effective_owner(o) == owner;
        });
        covered = covered ||
                  std::any_of(out.clean_buffers.begin(), out.clean_buffers.end(),
                              [&](const auto& c) { return c.key == s.key && c.owner == owner; });
        if (!covered)
            out.snapshots.push_back(std::move(s));
    }
    return out;
}

Result<SessionFile> save(gui::App& app) {
    fs::path dir = TRY(recovery::dir());
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return fail(Error::os(ec.value()));
    sys::UniqueFile unique = TRY(sys::create_unique_file((dir / FILE_PREFIX).string(), ""));
    // Wrapped as soon as the file exists, so that a failing rewrite deletes it on the way out. The
    // release notes are added later, by restart_step.
    SessionFile file(std::move(unique.fd), std::move(unique.path));
    TRY(rewrite(file, std::nullopt, app));
    return file;
}

// Runs twice in an update: from save before the install and from restart_step after it, so that
// edits made while the background thread worked are in the session the new process reads.
Status rewrite(SessionFile& file, std::optional<ReleaseNotes> notes, gui::App& app) {
    SavedSession session;
    session.windows = TRY(collect_all(app));
    session.release_notes = std::move(notes);
    TRY(put_in_store(session.windows));
    std::string json = TRY(to_json(session));
    // Checked before a byte is written, so that the file keeps the last session that fit.
    if (json.size() > MAX_SESSION_BYTES)
        return fail("Unsaved buffers are too large for an update restart. Save them first");
    return sys::overwrite_file(file.fd(), json);
}

// The shell takes "kiv-restart" as $0 and the process id as $1. After the shift, "$@" holds the
// executable, RESTORE_OPTION, the session path and "--foreground", and exec runs exactly that.
// Each is an argument of its own, so a path with spaces needs no quoting.
Result<fs::path> launch(const fs::path& executable, SessionFile file) {
    // The new program is started once this process has gone, and becomes the running instance
    // itself: "--foreground" keeps it from starting yet another copy in the background.
    auto started = sys::spawn_detached("/bin/sh", {"-c", std::string(RESTART_SCRIPT), "kiv-restart",
                                                   std::to_string(sys::own_pid()),
                                                   executable.string(), std::string(RESTORE_OPTION),
                                                   file.path().string(), "--foreground"});
    if (!started)
        return fail(
            std::move(started.error()).context("Could not start the update restart helper"));
    // Kept only once the helper has started; on the failure above, `file` still owns the session
    // and deletes it.
    return file.keep();
}

// No draft is stored and no window opened until the whole session has passed its checks. If a
// window then fails to open, the windows opened before it stay, and the session file is left on
// disk because it is deleted only after the loop.
Result<gui::AnyWindowRef> restore_path(const fs::path& path, bool running, gui::App& app,
                                       const OpenWindow& open) {
    if (!path.has_filename() ||
        !text::utf8::sanitize(path.filename().string()).starts_with(FILE_PREFIX))
        return fail("Invalid update session path");
    if (!path.has_parent_path())
        return fail("Missing update session directory");
    std::error_code ec;
    // Both directories are made canonical, so a recovery directory reached through a link still
    // compares equal. The file name stays out of it: resolving it would follow the very link that
    // the later status check must see.
    fs::path parent = fs::canonical(path.parent_path(), ec);
    if (ec)
        return fail(Error::os(ec.value()));
    fs::path recovery_dir = fs::canonical(TRY(recovery::dir()), ec);
    if (ec)
        return fail(Error::os(ec.value()));
    if (parent != recovery_dir)
        return fail("Invalid update session path");
    // Only a file of this user's that lies there itself, not a link to something elsewhere.
    auto status = sys::link_status(parent / path.filename());
    if (!status)
        return fail(std::move(status.error()));
    if (!status->is_regular() || status->owner != sys::effective_uid())
        return fail("Invalid update session path");
    sys::FileReadOptions options;
    options.max_bytes = MAX_SESSION_BYTES;
    sys::FileRead read = TRY(sys::read_file(parent / path.filename(), options));
    if (read.kind == sys::FileRead::TooLarge)
        return fail("Invalid update session: the file is larger than 64 MiB");
    if (read.kind != sys::FileRead::Read)
        return fail("Invalid update session path");
    const std::string& text = read.bytes;
    SavedSession session = TRY(parse(text));
    // put_in_store removes and writes records by these names, so all of them are checked before it
    // runs. One bad entry in the last window refuses the session with no record touched.
    for (const SavedWindow& w : session.windows) {
        for (const recovery::Snapshot& s : w.snapshots)
            if (!is_file_name(s.key) || (s.owner && !is_file_name(*s.owner)))
                return fail("Invalid update session: a draft key is not a file name");
        for (const CleanBuffer& c : w.clean_buffers)
            if (!is_file_name(c.key) || !is_file_name(c.owner))
                return fail("Invalid update session: a draft key is not a file name");
    }
    // Buffers already open in this process may hold some of these records. A claimed snapshot gets
    // a new owner, so both drafts can exist side by side; a claimed clean entry is dropped, or
    // put_in_store would remove a live buffer's record. `restored` must be built after this, from
    // the final owners.
    if (running)
        for (SavedWindow& w : session.windows) {
            for (recovery::Snapshot& s : w.snapshots)
                if (recovery::is_claimed(s.key, s.owner_name()))
                    s.owner = recovery::new_owner();
            std::erase_if(w.clean_buffers, [](const CleanBuffer& c) {
                return recovery::is_claimed(c.key, c.owner);
            });
        }
    TRY(put_in_store(session.windows));
    // The pairs the session itself restores: a record of them loaded from the store is the
    // session's copy, which the window gets from the session instead.
    std::set<std::pair<std::string, std::string>> restored;
    for (const SavedWindow& w : session.windows) {
        for (const recovery::Snapshot& s : w.snapshots)
            restored.insert({s.key, s.owner_name()});
        for (const CleanBuffer& c : w.clean_buffers)
            restored.insert({c.key, c.owner});
    }
    std::optional<gui::AnyWindowRef> first;
    for (const SavedWindow& w : session.windows) {
        // A file with an unsaved buffer is opened by its recovery record; opening it by name as
        // well would give it two tabs.
        std::vector<fs::path> files;
        for (const auto& f : w.files)
            if (std::none_of(w.snapshots.begin(), w.snapshots.end(),
                             [&](const recovery::Snapshot& s) { return s.path && *s.path == f; }))
                files.push_back(f);
        // Filters by the pairs of all windows in the session, so that one window does not also
        // pick up a draft its sibling restores. It holds `w` and `restored` by reference, so
        // `open` has to call it before returning.
        PendingChooser choose = [&](std::vector<recovery::Snapshot> loaded) {
            std::erase_if(loaded, [&](const recovery::Snapshot& s) {
                return restored.contains({s.key, s.owner_name()});
            });
            loaded.insert(loaded.end(), w.snapshots.begin(), w.snapshots.end());
            return loaded;
        };
        auto opened =
            open(w.root, std::move(files),
                 workspace::scope_from_parts(w.root, w.git_trust_required, w.trusted_git_root,
                                             w.trusted_git_root_exact),
                 choose, app);
        if (!opened)
            return fail(std::move(opened.error()));
        if (!first)
            first = *opened;
    }
    // The windows are open: a session file that cannot be deleted is only worth a warning.
    if (auto removed = sys::remove_file(parent / path.filename()); !removed)
        log()->warn("Could not delete the update session: {}", removed.error().message());
    // A session without windows must still answer one, so a window without a folder is opened.
    if (!first)
        first = TRY(open(std::nullopt, {}, workspace::GitTrustScope{}, nullptr, app));
    if (const auto& notes = session.release_notes)
        TRY(show_release_notes(*first, *notes, app));
    return *first;
}

namespace {

using Kind = UpdateState::Kind;

void set_state(gui::App& app, UpdateState state) {
    app.modify_global<Updater>([&](Updater& u, gui::App&) { u.state = std::move(state); });
    refresh(app);
}

// The order matters: the session is rewritten while the windows still exist, the helper is started
// with it, and only then does the process quit, which is what the helper waits for. The early
// returns leave the app running in the Failed state and the session file deleted.
void restart_step(gui::App& app, Result<updater::install::InstallerLock> installed,
                  SessionFile file, std::shared_ptr<updater::install::Staged> staged) {
    if (!installed) {
        set_state(app, {Kind::Failed, installed.error().message()});
        return;
    }
    updater::install::InstallerLock lock = std::move(*installed);
    // Exchanging the two paths again undoes the swap. The state then shows the error of the step
    // that failed; if the exchange fails too, its error goes to the log and the state gets a fixed
    // text. The lock is closed only after the exchange.
    auto rollback = [&](const Error& why) {
        if (auto back = updater::install::exchange(staged->app, staged->target); back) {
            set_state(app, {Kind::Failed, why.message()});
        } else {
            sys::logger("kiv::updater")
                ->error("Restart failed and rollback failed: {}",
                        std::move(back.error())
                            .context("Could not restore the previous application")
                            .alternate());
            set_state(app, {Kind::Failed, "Restart failed and rollback failed"});
        }
        lock.close();
        refresh(app);
    };
    if (auto rewritten =
            update_session::rewrite(file, ReleaseNotes{staged->version.text(), staged->notes}, app);
        !rewritten) {
        // Deletes the session file before the rollback, since no new process will read it.
        SessionFile gone(std::move(file));
        rollback(rewritten.error());
        return;
    }
    auto launched =
        update_session::launch(staged->target / updater::install::EXECUTABLE, std::move(file));
    if (!launched) {
        rollback(launched.error());
        return;
    }
    lock.close();
    // The helper is the one process that starts the new version. The session is not handed on
    // with the waiting launches as well: a second process would restore it again.
    instance::quit();
    app.quit();
}

} // namespace

// Does nothing without a staged update, during an install or when a restart is already pending.
// The session is saved first, so a failure there ends the attempt before anything is installed.
void install_and_restart(gui::App& app) {
    const Updater* u = app.find_global<Updater>();
    if (!u || !u->staged || u->state.kind == Kind::Installing ||
        (u->pending && u->pending->second == Intent::Restart))
        return;
    auto saved = update_session::save(app);
    if (!saved) {
        set_state(app, {Kind::Failed, "Could not preserve the session: " + saved.error().message() +
                                          ". Save your files and try again."});
        return;
    }
    std::shared_ptr<updater::install::Staged> staged = u->staged;
    app.modify_global<Updater>([](Updater& v, gui::App&) {
        v.pending.reset();
        v.state = {Kind::Installing, {}};
    });
    refresh(app);
    auto job = app.background([staged] { return staged->install(); });
    // The task owns the session file during the install, so dropping the task deletes the file.
    // restart_step goes through cx.update because it reads windows and changes globals.
    app.spawn([job = std::move(job), file = std::move(*saved),
               staged](gui::AppRef cx) mutable -> gui::Task<void> {
           auto installed = co_await std::move(job);
           (void)cx.update([&](gui::App& a) {
               restart_step(a, std::move(installed), std::move(file), std::move(staged));
           });
       })
        .detach();
}

} // namespace kiv::update_session
