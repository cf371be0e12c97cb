// Reading a document for a window off the UI thread: only regular files, and a very large one
// only once the user agreed.
#pragma once

#include "base/range.h"
#include "base/result.h"
#include "recovery/recovery.h"
#include "sys/save_file.h"
#include "text/buffer.h"

#include <gui/app.h>
#include <gui/element.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kiv::test {
class LoadingFileDriver;
}

namespace kiv::workspace {

// Files larger than this are read only after the user agreed to it.
inline constexpr std::uint64_t LARGE_FILE_BYTES = std::uint64_t{256} << 20;

// The safety copy an interrupted save of `path` left, when this program recorded it and it is
// still exactly the copy written; at most LARGE_FILE_BYTES long.
std::optional<sys::LeftCopy> left_copy_of(const std::filesystem::path& path);

// One read: the path, whether a large file may be read, and the placeholder's cancel flag
// (set when the placeholder is closed; checked before and after the read).
struct LoadRequest {
    std::filesystem::path path;
    bool allow_large = false;
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

// The file is larger than LARGE_FILE_BYTES and was not read; ask, then retry with allow_large.
struct TooLarge {
    std::uint64_t size = 0;
};
// The placeholder was closed; nothing was produced.
struct LoadCancelled {};

using LoadOutcome = std::variant<text::Buffer, TooLarge, LoadCancelled>;

// Reads and decodes the file: the descriptor is opened without blocking and examined with
// fstat before anything is read, so a FIFO, a device or a directory fails with a message
// instead of blocking or exhausting memory. Invalid UTF-8 loads read-only with U+FFFD.
Result<LoadOutcome> load_document(const LoadRequest& request);

// How a large file is cut into slices that are read and decoded on several threads at once; the
// buffer is the one a read in one piece gives. Tests choose small slices.
struct SliceOptions {
    // Files smaller than this are read in one piece.
    std::uint64_t min_bytes = std::uint64_t{8} << 20;
    // The size a slice aims at; each starts on a character boundary away from any CR.
    std::uint64_t slice_bytes = std::uint64_t{1} << 20;
    // Threads that decode slices, the caller's included; 0 picks from the machine's cores.
    unsigned threads = 0;
};
Result<LoadOutcome> load_document(const LoadRequest& request, const SliceOptions& slices);

// Starts reading the files among `paths` on a thread of their own, as soon as a launch knows
// them and before its window exists, so that the reads overlap the start of the UI. The first
// load_document of one of those files takes the finished read instead of reading again, unless
// the file changed since; a read that no load takes is freed after a while.
void preload_documents(const std::vector<std::filesystem::path>& paths);

// A read that a preload has finished, taken without waiting: what load_document would give, and
// the copy an interrupted save left beside the file, as found right after the read. None while
// the preload still runs, when the request names the file another way than the launch did, or
// when the file changed since.
struct FinishedPreload {
    LoadOutcome outcome;
    std::optional<sys::LeftCopy> left_copy;
};
std::optional<FinishedPreload> take_finished_preload(const LoadRequest& request);

// Runs load_document on the background executor.
gui::BackgroundTask<Result<LoadOutcome>> start_load(gui::App& app, LoadRequest request);

// The question shown before a large file is read.
std::string large_file_question(const std::filesystem::path& path, std::uint64_t size);

// Where an open request puts the cursor once the file is shown.
struct OpenTarget {
    struct None {
        friend bool operator==(const None&, const None&) = default;
    };
    // 1-based line, optional 1-based byte column.
    struct Line {
        std::uint64_t line = 1;
        std::optional<std::uint64_t> column;
        friend bool operator==(const Line&, const Line&) = default;
    };
    // Byte offsets into the text.
    using Range = ByteRange;
    std::variant<None, Line, Range> value;
    friend bool operator==(const OpenTarget&, const OpenTarget&) = default;
};

// What the placeholder asks of its window.
struct LoadingFileEvent {
    // The user agreed to read a very large file.
    enum class Kind { OpenAnyway } kind = Kind::OpenAnyway;
};

// The placeholder tab of a file being read. The window runs the read (Workspace::start_file_load)
// and puts the editor into this tab; dropping the placeholder sets `cancelled`, so a closed tab
// never becomes an editor.
class LoadingFile {
public:
    LoadingFile(std::filesystem::path path, OpenTarget target,
                std::optional<recovery::Snapshot> snapshot, gui::FocusHandle focus);
    LoadingFile(LoadingFile&&) noexcept = default;
    LoadingFile& operator=(LoadingFile&&) noexcept = default;
    ~LoadingFile();

    // Creates the placeholder entity.
    static gui::Entity<LoadingFile> create(gui::App& app, std::filesystem::path path,
                                           OpenTarget target,
                                           std::optional<recovery::Snapshot> snapshot);

    // The tab title: the file name with invalid UTF-8 replaced; empty for a path without one.
    std::string title() const;
    gui::ElementPtr render(gui::Window& window, gui::Context<LoadingFile>& cx);

    // The normalised path being read; follows renames and moves while it loads.
    const std::filesystem::path& path() const { return path_; }
    // A recovery snapshot to apply once the editor exists.
    const std::optional<recovery::Snapshot>& pending_snapshot() const { return pending_snapshot_; }
    // Why the read failed; shown instead of the loading text.
    const std::optional<std::string>& error() const { return error_; }
    // The size of a file waiting for the user's agreement to read it.
    const std::optional<std::uint64_t>& too_large() const { return too_large_; }
    // Whether the file changed on disk while it was read, so that the read is repeated.
    bool stale() const { return stale_; }
    // When the open request started; noted only in a release benchmark run.
    const std::optional<std::chrono::steady_clock::time_point>& requested_at() const {
        return requested_at_;
    }
    gui::FocusHandle focus_handle() const { return focus_handle_; }

    void note_requested_at(std::optional<std::chrono::steady_clock::time_point> at) {
        requested_at_ = at;
    }
    // A newer open request while the file loads: its target and snapshot win where it has them.
    void retarget(OpenTarget target, std::optional<recovery::Snapshot> snapshot);
    // Hands the target and the snapshot over, to the editor that replaces the placeholder or to
    // a retry of a failed read; the placeholder keeps neither.
    std::pair<OpenTarget, std::optional<recovery::Snapshot>> take_request();
    // Replaces the snapshot with the one the recovery store keeps after a file operation.
    void replace_snapshot(std::optional<recovery::Snapshot> snapshot);
    // Follows a rename or move while the file loads: its new path (none when it stays), the
    // snapshot the store relocated, and a repeated read, the running one being of the old path.
    void follow_relocation(std::optional<std::filesystem::path> moved,
                           std::optional<recovery::Snapshot> snapshot);
    // Starts a read: what it reads, and a count of the reads.
    LoadRequest begin_read();
    // The file changed on disk while it was read: the completion reads it again.
    void mark_stale() { stale_ = true; }
    // The read failed: `message` is shown instead of the loading text.
    void show_error(std::string message) { error_ = std::move(message); }
    // The file is larger than LARGE_FILE_BYTES: the user is asked before it is read.
    void ask_to_read_large(std::uint64_t size) { too_large_ = size; }
    // The user agreed to read this file whatever its size.
    void agree_to_read_large();

private:
    friend class kiv::test::LoadingFileDriver;

    // Where to put the cursor once the editor exists; replaced by a newer request.
    OpenTarget target_;
    // The normalised path being read; follows renames and moves while it loads.
    std::filesystem::path path_;
    // A recovery snapshot to apply once the editor exists.
    std::optional<recovery::Snapshot> pending_snapshot_;
    // Why the read failed; shown instead of the loading text.
    std::optional<std::string> error_;
    gui::FocusHandle focus_handle_;
    // Shared with the running read, which checks it before and after reading.
    std::shared_ptr<std::atomic<bool>> cancelled_;
    // Set when the file changed on disk while it was read: the read is repeated.
    bool stale_ = false;
    // The size of a file waiting for the user's agreement to read it.
    std::optional<std::uint64_t> too_large_;
    // The user agreed to read this file whatever its size.
    bool allow_large_ = false;
    // Reads started so far (for tests and diagnostics).
    std::uint64_t reads_ = 0;
    // When the open request started; noted only in a release benchmark run.
    std::optional<std::chrono::steady_clock::time_point> requested_at_;
};

// A recovery snapshot as the file operations relocated it, for the placeholders that follow a
// rename, move or trashing.
struct RelocatedSnapshot {
    // The snapshot as the recovery store keeps it after the operation.
    recovery::Snapshot snapshot;
};

} // namespace kiv::workspace
