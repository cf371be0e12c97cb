// Saving, reconciling with the file on disk, restoring recovery snapshots and the merge-conflict
// regions those can leave in the text.
#include "editor/editor.h"

#include "base/utf8.h"
#include "config/actions.h"
#include "config/keymap.h"
#include "recovery/recovery.h"
#include "sys/files.h"
#include "sys/save_file.h"
#include "text/merge.h"

#include <algorithm>
#include <fstream>

namespace kiv::editor {

namespace {

// Sends an event that carries only its kind, with the counts zero. `Reconciled` is built by hand
// in `sync_with_text` because it reports conflict and merge counts.
void emit(gui::Context<Editor>& cx, EditorEvent::Kind kind) {
    cx.emit(EditorEvent{kind, nullptr, 0, 0, {}});
}

// Only 1 takes the singular: 1 gives "1 conflict", 0 gives "0 conflicts". The plural is a bare
// "s", so it suits only words that form it that way.
std::string plural(std::size_t n, std::string_view word) {
    return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

// The trailing space is part of the marker: a line of seven "<" with nothing after it is not an
// opener.
constexpr std::string_view CONFLICT_OPENER = "<<<<<<< ";

bool is_opener(std::string_view line) {
    return line.starts_with(CONFLICT_OPENER);
}
bool is_closer(std::string_view line) {
    return line.starts_with(">>>>>>> ");
}
// Trailing whitespace is dropped first, so "=======\r\n" is a separator, while "======= x" and a
// row of eight "=" are not.
bool is_separator(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\n' ||
                             line.back() == '\r' || line.back() == '\f' || line.back() == '\v'))
        line.remove_suffix(1);
    return line == "=======";
}
// Unlike the opener and closer, the base marker needs no space or label after it.
bool is_base(std::string_view line) {
    return line.starts_with("|||||||");
}

// Texts at least this large are scanned for markers on the pool when they are attached: the scan
// reads a few gigabytes a second, so below this it costs the UI thread well under a millisecond.
constexpr std::size_t BACKGROUND_CONFLICT_SCAN_BYTES = std::size_t{1} << 20;

// What a scan of a text found: whether it holds an opener at all, and its complete blocks.
struct ScannedConflicts {
    // Can be true while `blocks` is empty: the opener text may sit in the middle of a line, or a
    // block may lack its separator or closer. Such a document is still tracked, since an edit can
    // complete the block.
    bool markers = false;
    std::vector<Conflict> blocks;
};

// Walks the lines once, keeping at most one block open. For the lines "<<<<<<< a", "x", "=======",
// "y", ">>>>>>> b" it records opener 0, separator 2 and closer 4. The search for the opener text
// comes first so that ordinary text is never split into lines.
ScannedConflicts scan_conflicts(const text::Buffer& buffer) {
    ScannedConflicts found;
    if (!buffer.contains(CONFLICT_OPENER))
        return found;
    found.markers = true;
    bool open = false, separated = false;
    Conflict current;
    std::size_t lines = buffer.line_count();
    for (std::size_t i = 0; i < lines; ++i) {
        std::string line = buffer.line_text(i);
        if (is_opener(line)) {
            // An opener inside an open block starts afresh, so the earlier, unfinished block is
            // dropped and recorded blocks never nest or overlap.
            open = true;
            separated = false;
            current = Conflict{i, 0, 0, std::nullopt};
        } else if (open && is_separator(line)) {
            separated = true;
            current.separator = i;
        } else if (is_closer(line)) {
            // A closer counts only after an opener and a separator, in that order; a stray one is
            // ignored.
            if (open && separated) {
                current.closer = i;
                found.blocks.push_back(current);
                open = separated = false;
            }
        } else if (open && !separated && !current.base && is_base(line)) {
            // Only the first base marker before the separator is taken; after the separator such a
            // line is ordinary text of the other side.
            current.base = i;
        }
    }
    return found;
}

// Builds its own buffer around the rope, so the background job does not touch the document's
// buffer while the UI thread edits it.
ScannedConflicts scan_conflicts(const text::Rope& text) {
    text::Buffer buffer;
    buffer.text = text;
    return scan_conflicts(buffer);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Conflicts

void Editor::rescan_conflicts() {
    // Line numbers in the old list go stale with each edit, so the whole list is replaced.
    // `has_conflicts_` is left as it was.
    doc_.conflicts_ = scan_conflicts(doc_.buffer_).blocks;
}

// Small texts are scanned at once, and the results are ready on return. Larger ones leave a
// pending `conflict_scan_`, and `conflicts_` is not filled until the job lands or
// `settle_conflicts` runs, so code that relies on the list calls that first.
void Editor::scan_conflicts_at_open(gui::Context<Editor>& cx) {
    if (doc_.buffer_.len() < BACKGROUND_CONFLICT_SCAN_BYTES) {
        ScannedConflicts found = scan_conflicts(doc_.buffer_);
        if (found.markers) {
            doc_.has_conflicts_ = true;
            doc_.conflicts_ = std::move(found.blocks);
        }
        return;
    }
    // The number ties the job to this scan: if another scan starts first, the older answer no
    // longer matches and is discarded.
    const std::uint64_t generation = ++doc_.conflict_scan_generation_;
    // The opened text is kept beside its revision so that `settle_conflicts` can decide from it
    // without waiting for the pool.
    doc_.conflict_scan_ =
        Document::ConflictScan{doc_.buffer_.text, doc_.buffer_.revision, generation};
    auto job = cx->background([text = doc_.buffer_.text] { return scan_conflicts(text); });
    // The task holds the editor weakly, so a scan still running does not keep a closed editor
    // alive.
    cx.spawn([job = std::move(job), generation](gui::WeakEntity<Editor> self,
                                                gui::AppRef app) mutable -> gui::Task<void> {
          ScannedConflicts found = co_await std::move(job);
          (void)app.update([&](gui::App& a) {
              return self.update(a, [&](Editor& e, gui::Context<Editor>& c) {
                  if (!e.doc_.conflict_scan_ || e.doc_.conflict_scan_->generation != generation)
                      return;
                  // Compared before the reset below, which destroys the stored revision. The line
                  // numbers found by the job hold only for the text it was given.
                  const bool unchanged = e.buffer().revision == e.doc_.conflict_scan_->revision;
                  e.doc_.conflict_scan_.reset();
                  if (!found.markers)
                      return;
                  // Tracked from now on, as when the markers are found at open; edits made in the
                  // meantime were not rescanned, so their text is scanned now.
                  e.doc_.has_conflicts_ = true;
                  if (unchanged)
                      e.doc_.conflicts_ = std::move(found.blocks);
                  else
                      e.rescan_conflicts();
                  c.notify();
              });
          });
      }).detach();
}

// Finishes a pending scan on the calling thread. Whether to track conflicts is decided from the
// text as it was opened, but the blocks are then read from the current buffer, so their lines
// match any edits made since.
void Editor::settle_conflicts() {
    if (!doc_.conflict_scan_)
        return;
    text::Buffer opened;
    opened.text = std::move(doc_.conflict_scan_->opened);
    // The pool's answer finds no scan to deliver to when it lands.
    doc_.conflict_scan_.reset();
    if (!opened.contains(CONFLICT_OPENER))
        return;
    doc_.has_conflicts_ = true;
    rescan_conflicts();
}

// Only ever turns tracking on, and does not fill `conflicts_`. Once the flag is set, the search
// through the text is skipped.
void Editor::track_conflicts_if_present() {
    if (!doc_.has_conflicts_ && doc_.buffer_.contains(CONFLICT_OPENER))
        doc_.has_conflicts_ = true;
}

void Editor::jump_conflict(bool forward, gui::Context<Editor>& cx) {
    settle_conflicts();
    if (doc_.conflicts_.empty())
        return;
    std::size_t l =
        doc_.buffer_.text.line_of_offset(std::min(selections.primary().head, doc_.buffer_.len()));
    const Conflict* target = nullptr;
    if (forward) {
        for (const auto& c : doc_.conflicts_)
            if (c.opener > l) {
                target = &c;
                break;
            }
        if (!target)
            target = &doc_.conflicts_.front();
    } else {
        for (auto it = doc_.conflicts_.rbegin(); it != doc_.conflicts_.rend(); ++it)
            if (it->opener < l) {
                target = &*it;
                break;
            }
        if (!target)
            target = &doc_.conflicts_.back();
    }
    // The caret goes to the line after the opener, which is the first line of ours. When ours is
    // empty, that is the marker line that follows.
    std::size_t line = std::min(target->opener + 1, target->separator);
    selections.set_single(text::Selection::caret(doc_.buffer_.line_start(line)));
    selection_changed(cx);
}

// Replaces the block around the caret, markers included, with one of its sides. The caret may be
// on any line of the block, marker lines too; outside every block nothing happens.
void Editor::resolve_conflict(bool keep_ours, gui::Context<Editor>& cx) {
    // apply_edits_remap heeds only `read_only`; a document kept from saving takes no edit either.
    if (refuses_edits())
        return;
    settle_conflicts();
    std::size_t l =
        doc_.buffer_.text.line_of_offset(std::min(selections.primary().head, doc_.buffer_.len()));
    const Conflict* found = nullptr;
    for (const auto& c : doc_.conflicts_)
        if (c.opener <= l && l <= c.closer) {
            found = &c;
            break;
        }
    if (!found)
        return;
    // Copied because the edit below may rebuild `conflicts_`, which would leave the pointer
    // dangling.
    Conflict c = *found;
    // In a diff3 block ours ends at the base marker; the base section belongs to neither side.
    std::size_t first = keep_ours ? c.opener + 1 : c.separator + 1;
    std::size_t end = keep_ours ? c.base.value_or(c.separator) : c.closer;
    std::string kept =
        doc_.buffer_.text.text_in(doc_.buffer_.line_start(first), doc_.buffer_.line_start(end));
    std::size_t from = doc_.buffer_.line_start(c.opener);
    // The closer's own line break goes with it; if the closer is the last line, there is no next
    // line start and the range ends with the text.
    std::size_t to = c.closer + 1 < doc_.buffer_.line_count()
                         ? doc_.buffer_.line_start(c.closer + 1)
                         : doc_.buffer_.len();
    doc_.buffer_.last_edit_at.reset();
    apply_edits_remap({Edit{{from, to}, kept}}, cx);
    doc_.buffer_.last_edit_at.reset();
    selections.set_single(text::Selection::caret(std::min(from, doc_.buffer_.len())));
    selection_changed(cx);
}

// ---------------------------------------------------------------------------------------------
// Disk

Result<std::optional<std::string>> Editor::read_disk() const {
    // Non-blocking, and checked on the descriptor: a FIFO or device put in the file's place is
    // neither waited on nor read.
    sys::FileRead read = TRY(sys::read_file(*doc_.buffer_.path, {.absent_is_outcome = true}));
    // An absent file and something that is not read as a file both come back as an empty optional,
    // which callers treat as missing. Real read failures are returned as errors. The path must be
    // set before the call.
    if (read.kind != sys::FileRead::Read)
        return std::optional<std::string>();
    return std::optional<std::string>(std::move(read.bytes));
}

// A failed read counts as no change here, so the text stays as it is; `save` does its own read
// because it must stop on that failure.
SyncOutcome Editor::sync_with_disk(gui::Context<Editor>& cx) {
    if (!doc_.buffer_.path)
        return {SyncOutcome::Unchanged, 0};
    auto read = read_disk();
    if (!read)
        return {SyncOutcome::Unchanged, 0};
    return reconcile(std::move(*read), cx);
}

// An empty optional means the file is missing, whereas an empty string is a file of no bytes and
// is compared like other contents. The path must be set, since the read-only message is built from
// its name.
SyncOutcome Editor::reconcile(std::optional<std::string> bytes, gui::Context<Editor>& cx) {
    if (!bytes)
        return sync_with_text(std::nullopt, cx);
    DiskText disk;
    // Bytes that are not UTF-8 come in with U+FFFD in their place; saving that text would
    // replace the file's bytes, so the document is kept from being written, as on a load.
    if (auto bad = text::utf8::first_invalid(*bytes))
        disk.read_only_reason = doc_.buffer_.path->filename().string() +
                                " is not valid UTF-8 (first invalid byte at offset " +
                                std::to_string(*bad) +
                                "); it is opened read-only so that saving cannot replace "
                                "its bytes";
    // Passing the bytes through a `Buffer` gives them the form the document's own text has, so the
    // comparisons in `sync_with_text` see like against like.
    disk.text = text::Buffer(*bytes).text.to_string();
    return sync_with_text(std::move(disk), cx);
}

SyncOutcome Editor::sync_tab_with_text(std::optional<DiskText> disk, gui::Context<Editor>& cx,
                                       bool announce) {
    // The earlier value is put back rather than false, so a call made while mirroring is already
    // on does not switch it off.
    const bool was_mirroring = doc_.mirroring_;
    doc_.mirroring_ = true;
    auto out = sync_with_text(std::move(disk), cx, announce);
    doc_.mirroring_ = was_mirroring;
    return out;
}

// Brings the document in line with the given disk text. An unmodified document takes it whole; a
// modified one gets a three-way merge, with `saved_text` as the common base. The count in the
// result means conflicts for `Conflicts` and merged changes for `Merged`, and is zero otherwise.
SyncOutcome Editor::sync_with_text(std::optional<DiskText> read, gui::Context<Editor>& cx,
                                   bool announce) {
    if (!doc_.buffer_.path)
        return {SyncOutcome::Unchanged, 0};
    if (!read) {
        // Read before `file_missing` is set, so it tells the state before the file was found gone.
        // The text itself is kept.
        const bool was_clean = !doc_.buffer_.is_modified();
        doc_.buffer_.file_missing = true;
        if (was_clean)
            emit(cx, EditorEvent::TextChanged);
        emit(cx, EditorEvent::TitleChanged);
        cx.notify();
        return {SyncOutcome::Missing, 0};
    }
    // The reason follows the file: once its bytes are valid UTF-8 again, saving loses none.
    if (read->read_only_reason.has_value() != doc_.buffer_.read_only_reason.has_value()) {
        doc_.buffer_.read_only_reason = std::move(read->read_only_reason);
        emit(cx, EditorEvent::TitleChanged);
        cx.notify();
    }
    std::string disk = std::move(read->text);
    doc_.pending_external_changes_.clear();
    if (doc_.buffer_.is_modified()) {
        std::string base = doc_.buffer_.saved_text.to_string();
        std::string ours = doc_.buffer_.text.to_string();
        // Both sides arrived at the same text, so the document is now saved as it stands and needs
        // no merge.
        if (disk == ours) {
            doc_.buffer_.file_missing = false;
            doc_.buffer_.saved_revision = doc_.buffer_.revision;
            doc_.buffer_.saved_text = doc_.buffer_.text;
            emit(cx, EditorEvent::TitleChanged);
            cx.notify();
            return {SyncOutcome::Unchanged, 0};
        }
        if (disk == base)
            return {SyncOutcome::Unchanged, 0};
        // With base "a b c", ours "A b c" and disk "a b C", one word to a line, the merge gives "A
        // b C". Only the third line is then edited, which lets selections elsewhere be carried
        // over instead of reset.
        auto outcome = text::merge::merge3(base, ours, disk);
        doc_.pending_external_changes_ = text::merge::changed_line_ranges(ours, outcome.text);
        auto edits = text::merge::line_edits(ours, outcome.text);
        if (outcome.conflicts > 0)
            doc_.has_conflicts_ = true;
        // Markers the disk side brought in are tracked too.
        if (outcome.text.find(CONFLICT_OPENER) != std::string::npos)
            doc_.has_conflicts_ = true;
        doc_.buffer_.last_edit_at.reset();
        apply_edits_remap(std::move(edits), cx);
        doc_.buffer_.last_edit_at.reset();
        // The disk text becomes the new base; otherwise the next sync would merge the same change
        // again. It also means that a second save after a conflict finds the disk equal to the
        // base, and it is the check in `write_to_path` that holds back unresolved markers.
        doc_.buffer_.saved_text = text::Rope(disk);
        if (announce)
            cx.emit(EditorEvent{
                EditorEvent::Reconciled, nullptr, outcome.conflicts, outcome.merged, {}});
        emit(cx, EditorEvent::TitleChanged);
        if (outcome.conflicts > 0)
            return {SyncOutcome::Conflicts, outcome.conflicts};
        return {SyncOutcome::Merged, outcome.merged};
    }
    std::string current = doc_.buffer_.text.to_string();
    if (disk == current)
        return {SyncOutcome::Unchanged, 0};
    doc_.pending_external_changes_ = text::merge::changed_line_ranges(current, disk);
    set_whole_text(disk, cx);
    doc_.buffer_.file_missing = false;
    // Taken after the replacement, which changes the buffer; values from before it would describe
    // the old text.
    doc_.buffer_.saved_revision = doc_.buffer_.revision;
    doc_.buffer_.saved_text = doc_.buffer_.text;
    return {SyncOutcome::Reloaded, 0};
}

// Replaces the text in one step, handing the buffer the selection ranges from before the change.
// The selections are copied because `install` takes over the list it is given.
void Editor::set_whole_text(std::string_view t, gui::Context<Editor>& cx) {
    std::vector<Range> before;
    for (const auto& s : selections.selections)
        before.push_back({s.start(), s.end()});
    (void)doc_.buffer_.set_text(t, std::move(before));
    auto list = selections.selections;
    std::size_t primary = selections.primary_index;
    install(std::move(list), primary);
    track_conflicts_if_present();
    after_edit(cx);
}

Status Editor::save(gui::Context<Editor>& cx) {
    if (!doc_.buffer_.path)
        return fail("no path");
    // A file that exists but cannot be read must not be overwritten unseen.
    auto read = read_disk();
    if (!read)
        return fail(
            std::move(read.error()).context("Could not read " + doc_.buffer_.path->string()));
    // Changes merged in cleanly are part of what is then written. A missing file does not stop the
    // save: it is created again.
    auto outcome = reconcile(std::move(*read), cx);
    if (outcome.kind == SyncOutcome::Conflicts)
        return fail(plural(outcome.count, "conflict") +
                    " with changes on disk; resolve, then save");
    return write_to_path(*doc_.buffer_.path, language(), cx);
}

// Checks, then works out the clean-ups, writes, and only then changes the document. A failure at
// any step up to the write leaves its text, path and saved state untouched.
Status Editor::write_to_path(const std::filesystem::path& path, syntax::LanguageId lang,
                             gui::Context<Editor>& cx) {
    settle_conflicts();
    if (!doc_.conflicts_.empty())
        return fail(plural(doc_.conflicts_.size(), "unresolved conflict") + "; " +
                    keymap::binding_caption(settings_of(cx.app()).config,
                                            actions::editor::NextConflict::action_name) +
                    " jumps to the next");
    TRY(doc_.buffer_.writable());
    const auto& config = settings_of(cx.app()).config;
    // Clean-ups are gathered without being applied, so all their offsets refer to the same
    // unedited text.
    std::vector<Edit> cleanups;
    if (config.trim_trailing_whitespace_on_save && lang != syntax::LanguageId::Markdown) {
        std::size_t lines = doc_.buffer_.line_count();
        for (std::size_t line = 0; line < lines; ++line) {
            std::size_t start = doc_.buffer_.line_start(line);
            std::size_t end = doc_.buffer_.text.line_content_end(line);
            std::size_t p = end;
            // Walks back from the end of the line's content: for "ab" followed by a space and a
            // tab, `p` goes from 4 to 2 and the range 2 to 4 is removed.
            while (p > start) {
                unsigned char c = doc_.buffer_.text.byte_at(p - 1);
                if (c != ' ' && c != '\t')
                    break;
                --p;
            }
            if (p < end)
                cleanups.push_back({{p, end}, ""});
        }
    }
    std::size_t len = doc_.buffer_.len();
    // An empty document stays empty rather than becoming a single line break.
    if (config.ensure_final_newline_on_save && len > 0 &&
        doc_.buffer_.text.byte_at(len - 1) != '\n')
        cleanups.push_back({{len, len}, "\n"});
    std::string bytes;
    if (cleanups.empty()) {
        bytes = doc_.buffer_.text_for_save();
    } else {
        // The clean-ups are tried on a fork, so if the write fails the user's buffer has not been
        // altered.
        text::Buffer fork = doc_.buffer_.fork();
        if (auto r = fork.edit(cleanups, {}, EditKind::Other); !r)
            return fail(r.error());
        bytes = fork.text_for_save();
    }
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    // A path that does not exist yet passes. `status` follows symbolic links, so a link to a
    // regular file passes too, while a directory or device is refused.
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return fail("The path is no longer a file. Use Save As to keep these contents elsewhere");
    if (path.has_parent_path() && !path.parent_path().empty()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec)
            return fail(ec.message());
    }
    TRY(sys::save_file(path, bytes, recovery::save_copy_records()));
    // Set only after the write succeeds, so a failed save under a new name leaves the document on
    // its old path.
    doc_.buffer_.path = path;
    if (!cleanups.empty()) {
        doc_.buffer_.last_edit_at.reset();
        bool was_read_only = doc_.read_only_;
        // The clean-ups already reached the disk; the buffer must match what was written.
        doc_.read_only_ = false;
        apply_edits_remap(std::move(cleanups), cx);
        doc_.read_only_ = was_read_only;
    }
    doc_.buffer_.file_missing = false;
    // Recorded after the clean-up edits, so that the saved revision and text include them, as the
    // file does.
    doc_.buffer_.saved_revision = doc_.buffer_.revision;
    doc_.buffer_.saved_text = doc_.buffer_.text;
    emit(cx, EditorEvent::Saved);
    emit(cx, EditorEvent::TitleChanged);
    cx.notify();
    return ok();
}

// The snapshot's base becomes `saved_text` first, so the sync can tell what changed on disk since
// the snapshot from what the user had changed.
void Editor::restore_snapshot(const recovery::Snapshot& snapshot, gui::Context<Editor>& cx) {
    restore_snapshot_text(snapshot, cx);
    (void)sync_with_disk(cx);
}

void Editor::restore_snapshot_text(const recovery::Snapshot& snapshot, gui::Context<Editor>& cx) {
    doc_.recovery_key_ = snapshot.key;
    doc_.recovery_owner_ = snapshot.owner_name();
    doc_.buffer_.path = snapshot.path;
    // A snapshot without a line-ending record leaves the buffer's present setting alone.
    if (snapshot.crlf)
        doc_.buffer_.had_crlf = *snapshot.crlf;
    if (snapshot.path)
        doc_.highlighter_.set_language(syntax::language_for_path(*snapshot.path));
    // The base, not the restored text, is what counts as saved; recording the restored text here
    // would hide the unsaved changes from the merge.
    doc_.buffer_.saved_text = text::Rope(snapshot.base);
    std::vector<Range> before;
    for (const auto& s : selections.selections)
        before.push_back({s.start(), s.end()});
    (void)doc_.buffer_.set_text(snapshot.text, std::move(before));
    // With no path there is no file behind the text, so it is marked as missing one.
    if (!snapshot.path)
        doc_.buffer_.file_missing = true;
    // The old selections belong to the replaced text, so the caret starts at offset 0, which is
    // valid even when the snapshot is empty.
    selections.set_single(text::Selection::caret(0));
    track_conflicts_if_present();
    after_edit(cx);
}

} // namespace kiv::editor
