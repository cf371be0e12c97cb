// The crash-recovery snapshot store: the unsaved text of editor buffers kept as small JSON
// files, one per buffer and owner, handed back to the window that opens on the same project.
#pragma once

#include "base/result.h"
#include "instrument/trace.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace kiv::text {
class Rope;
} // namespace kiv::text

namespace kiv::recovery {

// The entity id of the editor whose snapshots are written.
using WriterId = std::uint64_t;

// When a write or removal was decided, in one order for every tab of the process. The tabs of
// one document count their revisions apart (forks mirror each other's edits one by one), so
// only this order tells whether a write of one tab was decided before a save in another.
using Decision = std::uint64_t;

// The next decision, later than every one taken before; never 0. Taken on the main thread at
// the moment a write or removal is decided, before it is handed to another thread.
Decision next_decision();

// The recoverable state of one buffer; the one recovery record format of the program.
struct Snapshot {
    std::string key;                                   // the buffer's snapshot key, never empty
    std::optional<std::string> owner;                  // the writing editor; none in older records
    std::optional<std::filesystem::path> path;         // none for an untitled buffer
    std::optional<std::filesystem::path> project_root; // none for a window without a folder
    std::string text;                                  // the buffer's whole current text
    std::optional<bool> crlf;                          // the file uses CR LF line ends
    std::string base;                                  // the text last loaded or saved

    // The owner, or "legacy-<key>" for a record without one.
    std::string owner_name() const;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// A snapshot whose two texts are ropes (a buffer's, shared): its record is written from their
// chunks as they lie, so a record of a large buffer needs no copy of either text. The fields'
// own text and base are not read.
struct RopeSnapshot {
    const Snapshot& fields;
    const text::Rope& text;
    const text::Rope& base;
};

// One buffer carried through a move, rename or trashing of its file.
struct Relocation {
    Snapshot before; // under the old identity
    Snapshot after;  // under the new one (no path when the file goes to the Trash)
    bool dirty = false;
};

// The compact JSON of a record; fails when a path is not valid UTF-8.
Result<std::string> to_json(const Snapshot& snapshot);
// The same record, byte for byte, of the fields with the ropes' texts.
Result<std::string> to_json(const RopeSnapshot& snapshot);
// Parses one record: required key, text and base; no repeated member; nothing after the object.
Result<Snapshot> parse(std::string_view json);

// Whether a key or owner can name a file inside the recovery directory.
bool is_valid_name(std::string_view name);

// The recovery directory, computed afresh on every call: KIV_RECOVERY_DIR as given, else
// $XDG_STATE_HOME/kiv/recovery, else ~/.local/state/kiv/recovery. Fails when no home
// directory is known, rather than writing below the working directory.
Result<std::filesystem::path> dir();

// Where in-place saves record the safety copies they keep beside a file (sys::save_file): the
// recovery directory; none when it is unknown.
std::optional<std::filesystem::path> save_copy_records();

// The file of a record: "<key>--<owner>.json", or "<key>.json" without an owner.
Result<std::filesystem::path> file_for(std::string_view key,
                                       const std::optional<std::string>& owner);

// The raw durable write of one record, replacing its file in one step.
Status write_snapshot(const Snapshot& snapshot);

// Deletes `file` when it holds a record of `owner_name`; silent on any failure.
void remove_matching(const std::filesystem::path& file, std::string_view owner_name);

// The normal write: dropped (with success) when the writer is retired, the owner has moved on
// to another key, or any tab of the document (its owner) wrote a snapshot decided later or
// removed the record by a decision at or after `decided` (background writes and removals can
// run in any order). Records the stage "recovery.write" with the editor's `revision` while
// tracing.
Status write_with_trace(const Snapshot& snapshot, std::optional<WriterId> writer, Decision decided,
                        std::uint64_t revision, std::optional<instrument::trace::StreamId> stream);
// The same write of a snapshot whose texts are ropes.
Status write_with_trace(const RopeSnapshot& snapshot, std::optional<WriterId> writer,
                        Decision decided, std::uint64_t revision,
                        std::optional<instrument::trace::StreamId> stream);

// Removes a document's snapshot once a tab of it is clean, unless that tab's writer has been
// retired or a tab of the document wrote a snapshot decided later than `decided`.
void remove_for_editor(std::string_view key, std::string_view owner, WriterId writer,
                       Decision decided);

// Removes a buffer's snapshot unconditionally (a dirty tab discarded).
void remove_owned(std::string_view key, std::string_view owner);

// Retires (owner, writer) so that its pending writes are dropped; returns a fresh owner id.
std::string detach_writer(std::string_view owner, WriterId writer);

// After Save As: the owner writes under `new_key` from now on; its files under both keys go.
void saved_as(std::string_view old_key, std::string_view new_key, std::string_view owner);

// Moves `source` to `destination` without replacing anything, or to the Trash without one,
// carrying the snapshots of the affected buffers to their new identities.
Status relocate(const std::vector<Relocation>& entries,
                const std::optional<std::filesystem::path>& destination,
                const std::filesystem::path& source);

// Whether the file of (key, owner) has been handed to a window of this process.
bool is_claimed(std::string_view key, const std::optional<std::string>& owner);

// The records a window on `root` restores, each claimed so that no other window gets it:
// untitled records first, then by path.
std::vector<Snapshot> load_for(const std::optional<std::filesystem::path>& root);

// The write bookkeeping, guarded by the WRITES mutex. Nothing is ever removed from it.
struct WriteState {
    // (recovery directory, owner name) -> the key that owner currently writes under.
    std::map<std::pair<std::filesystem::path, std::string>, std::string> keys;
    // (recovery directory, writer, owner name) whose writes are dropped.
    std::set<std::tuple<std::filesystem::path, WriterId, std::string>> retired;
    // The latest decision of any tab of each (recovery directory, owner name) that was written,
    // and that removed the record: one document, however many tabs write it.
    struct Latest {
        std::optional<Decision> written;
        std::optional<Decision> removed;
    };
    std::map<std::pair<std::filesystem::path, std::string>, Latest> latest;
};

} // namespace kiv::recovery
