#include "workspace/services/loading.h"

#include "base/utf8.h"
#include "config/theme.h"
#include "settings/settings.h"
#include "sys/files.h"
#include "sys/process.h"
#include "ui/views/theme_colors.h"

#include <gui/task.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <variant>

namespace kiv::workspace {

namespace fs = std::filesystem;

namespace {

std::string name_of(const fs::path& path) {
    std::string name = path.filename().string();
    return name.empty() ? path.string() : name;
}

} // namespace

namespace {

// A decoded file: the clean buffer and where its first invalid byte was.
struct Decoded {
    text::Buffer buffer;
    std::optional<std::size_t> first_invalid;
};

// What a read of the checked file produced: the decoded text, or the size it grew to past the
// limit.
using ReadOutcome = std::variant<Decoded, TooLarge>;

// The whole file from its start, in one piece: the serial read every other one must equal.
Result<ReadOutcome> decode_whole(const sys::CheckedFile& file, const fs::path& path,
                                 const sys::FileReadOptions& options) {
    text::BufferBuilder builder;
    std::uint64_t total = 0;
    bool too_large = false;
    constexpr std::uint64_t step = std::uint64_t{1} << 30;
    for (;;) {
        std::uint64_t n =
            TRY(sys::read_at(file.fd, total, step, path, options, [&](std::string_view piece) {
                if (too_large)
                    return;
                // The same limit as a read that streams the file: a file that grows past it is
                // not decoded further.
                if (total + piece.size() > options.max_bytes) {
                    too_large = true;
                    total += piece.size();
                    return;
                }
                total += piece.size();
                builder.append(piece);
            }));
        if (too_large)
            return ReadOutcome{TooLarge{total}};
        if (n < step)
            break;
    }
    text::Buffer buffer = builder.finish();
    std::optional<std::size_t> bad = builder.first_invalid();
    return ReadOutcome{Decoded{std::move(buffer), bad}};
}

bool is_cr(unsigned char c) {
    return c == '\r';
}

// Where the slices start: near each multiple of the slice size, at the first byte that starts a
// character and has no CR on either side, so that each slice decodes on its own to exactly its
// share of the whole (no UTF-8 sequence and no CR LF rule reaches across). A stretch of 64 bytes
// without such a byte (only in odd binary data) just joins its two slices. Empty when the file
// no longer has the size it was checked with.
Result<std::vector<std::uint64_t>> slice_starts(const sys::CheckedFile& file, const fs::path& path,
                                                const sys::FileReadOptions& options,
                                                std::uint64_t slice_bytes) {
    constexpr std::size_t window = 64;
    std::vector<std::uint64_t> starts{0};
    std::string bytes;
    for (std::uint64_t nominal = slice_bytes; nominal + window < file.size;
         nominal += slice_bytes) {
        if (nominal <= starts.back())
            continue;
        bytes.clear();
        std::uint64_t n = TRY(sys::read_at(file.fd, nominal - 1, window + 1, path, options,
                                           [&](std::string_view piece) { bytes += piece; }));
        if (n < window + 1)
            return std::vector<std::uint64_t>{};
        for (std::size_t i = 1; i <= window; ++i) {
            auto c = static_cast<unsigned char>(bytes[i]);
            if (!text::utf8::is_continuation(c) && !is_cr(c) &&
                !is_cr(static_cast<unsigned char>(bytes[i - 1]))) {
                starts.push_back(nominal - 1 + i);
                break;
            }
        }
    }
    return starts;
}

// The valid UTF-8 `text` of a slice with each CR LF pair made an LF, as the buffer does (a pair
// whose CR follows another CR is kept), into `out`; answers whether it held a pair. A slice
// neither starts nor ends next to a CR, so its own bytes decide every pair.
bool without_crlf(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    bool pairs = false;
    std::size_t from = 0;
    for (std::size_t cr = text.find('\r'); cr != std::string_view::npos;
         cr = text.find('\r', cr + 1)) {
        if (cr + 1 >= text.size() || text[cr + 1] != '\n')
            continue;
        pairs = true;
        if (cr > 0 && text[cr - 1] == '\r')
            continue;
        out.append(text.substr(from, cr - from));
        from = cr + 1;
    }
    out.append(text.substr(from));
    return pairs;
}

// glibc grows a thread's own arena a page at a time, each step an mprotect call that takes the
// address-space lock for writing, which every other thread's page faults then wait for. Growing
// it once to about what this thread will build (in blocks below the mmap threshold, so that they
// come from the arena) and giving that back leaves the arena's reach in place: the leaves built
// next need no such call. The last block stays taken while the thread works: freed, it would
// join the rest to the arena's free top, which glibc trims at the next large free, handing the
// pages back (a TLB shootdown that interrupts every thread of the process) only for the leaves
// to fault them in again. Kept, it leaves one free chunk below it that the leaves are cut from.
class ArenaReserve {
public:
    explicit ArenaReserve(std::size_t bytes) {
        constexpr std::size_t block = 96 * 1024;
        std::vector<void*> blocks;
        blocks.reserve(bytes / block + 1);
        for (std::size_t got = 0; got < bytes; got += block)
            if (void* p = std::malloc(block))
                blocks.push_back(p);
        if (blocks.empty())
            return;
        guard_ = blocks.back();
        blocks.pop_back();
        for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
            std::free(*it);
    }
    ArenaReserve(const ArenaReserve&) = delete;
    ArenaReserve& operator=(const ArenaReserve&) = delete;
    ~ArenaReserve() { std::free(guard_); }

private:
    void* guard_ = nullptr;
};

// The checked file decoded slice by slice on several threads, joined into one balanced buffer;
// none when the file changed size while it was read (the caller then reads it in one piece).
Result<std::optional<Decoded>> decode_in_slices(const sys::CheckedFile& file, const fs::path& path,
                                                const sys::FileReadOptions& options,
                                                const SliceOptions& slices,
                                                const std::atomic<bool>& cancelled) {
    std::vector<std::uint64_t> starts =
        TRY(slice_starts(file, path, options, std::max<std::uint64_t>(slices.slice_bytes, 1)));
    if (starts.empty())
        return std::optional<Decoded>{};
    starts.push_back(file.size);
    const std::size_t count = starts.size() - 1;

    // What each slice decoded to, or why it could not be.
    struct Slice {
        std::optional<Result<Decoded>> result;
        bool short_read = false;
    };
    std::vector<Slice> done(count);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    unsigned threads = slices.threads;
    if (threads == 0)
        threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, count));
    // A thread's share of the rope: the text and its break tables, with room for uneven shares.
    const std::size_t share = static_cast<std::size_t>(file.size / threads + file.size / 16);
    auto work = [&] {
        const ArenaReserve reserve(share);
        std::string rewritten;
        std::unique_ptr<char[]> bytes;
        std::size_t capacity = 0;
        for (std::size_t k; (k = next.fetch_add(1)) < count;) {
            if (stop.load() || cancelled.load())
                return;
            const auto length = static_cast<std::size_t>(starts[k + 1] - starts[k]);
            if (capacity < length) {
                bytes = std::make_unique_for_overwrite<char[]>(length);
                capacity = length;
            }
            Result<std::size_t> n =
                sys::read_into(file.fd, starts[k], std::span(bytes.get(), length), path, options);
            // The last slice must meet the end of the file; bytes past it mean it grew.
            bool changed = n && *n < length;
            if (n && !changed && k + 1 == count) {
                char past = 0;
                Result<std::size_t> more =
                    sys::read_into(file.fd, starts[k + 1], std::span(&past, 1), path, options);
                changed = !more || *more > 0;
            }
            if (!n) {
                done[k].result = fail(n.error());
                stop.store(true);
                return;
            }
            if (changed) {
                done[k].short_read = true;
                stop.store(true);
                return;
            }
            const std::string_view text(bytes.get(), length);
            Decoded decoded;
            if (!text::utf8::first_invalid(text)) {
                if (text.find('\r') == std::string_view::npos) {
                    // Nothing to rewrite: the slice's bytes are its text.
                    decoded.buffer.text = text::Rope(text);
                } else {
                    decoded.buffer.had_crlf = without_crlf(text, rewritten);
                    decoded.buffer.text = text::Rope(rewritten);
                }
            } else {
                text::BufferBuilder builder;
                builder.append(text);
                decoded.buffer = builder.finish();
                decoded.first_invalid = builder.first_invalid();
                if (decoded.first_invalid)
                    *decoded.first_invalid += static_cast<std::size_t>(starts[k]);
            }
            done[k].result = std::move(decoded);
        }
    };
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(threads - 1);
        for (unsigned t = 1; t < threads; ++t)
            helpers.emplace_back(work);
        work();
    }

    Decoded joined;
    std::vector<text::Rope> parts;
    parts.reserve(count);
    for (Slice& slice : done) {
        if (slice.result && !*slice.result)
            return fail(std::move(*slice.result).error());
        if (slice.short_read || !slice.result)
            return std::optional<Decoded>{};
        Decoded& d = **slice.result;
        joined.buffer.had_crlf |= d.buffer.had_crlf;
        if (!joined.first_invalid)
            joined.first_invalid = d.first_invalid;
        parts.push_back(std::move(d.buffer.text));
    }
    joined.buffer.text = text::Rope::join(parts);
    joined.buffer.saved_text = joined.buffer.text;
    return std::optional<Decoded>(std::move(joined));
}

// The checked file decoded, in slices when it is large enough; TooLarge when it grew past the
// limit while it was read.
Result<ReadOutcome> decode_checked(const sys::CheckedFile& file, const fs::path& path,
                                   const sys::FileReadOptions& options, const SliceOptions& slices,
                                   const std::atomic<bool>* cancelled) {
    static const std::atomic<bool> never{false};
    if (file.size >= slices.min_bytes && slices.threads != 1) {
        std::optional<Decoded> sliced =
            TRY(decode_in_slices(file, path, options, slices, cancelled ? *cancelled : never));
        if (sliced)
            return ReadOutcome{std::move(*sliced)};
    }
    return decode_whole(file, path, options);
}

// The outcome of a read for the window: the buffer, named for the requested path.
LoadOutcome finish_outcome(Decoded decoded, const fs::path& path) {
    text::Buffer buffer = std::move(decoded.buffer);
    if (std::optional<std::size_t> bad = decoded.first_invalid)
        buffer.read_only_reason = name_of(path) +
                                  " is not valid UTF-8 (first invalid byte at offset " +
                                  std::to_string(*bad) +
                                  "); it is opened read-only so that saving cannot replace "
                                  "its bytes";
    buffer.path = path;
    return LoadOutcome{std::move(buffer)};
}

// What identifies the content of a file without reading it: a change by any writer moves its
// change time, and a replacement changes the file's identity.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    timespec modified{}, changed{};
    bool operator==(const FileStamp& o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

FileStamp stamp_of(const sys::FileStatus& st) {
    return {st.device, st.inode, st.size, st.modified, st.changed};
}

// One preloaded read, filled in by the preload thread.
struct Preload {
    // The file as the launch named and found it, so that a load of another file need not wait
    // for this one.
    fs::path path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::mutex mutex; // guards the fields below
    std::condition_variable finished;
    bool done = false;
    std::optional<FileStamp> stamp; // of the file read, before and after the read alike
    std::optional<Decoded> decoded;
    std::optional<sys::LeftCopy> left_copy;
};

// The preloads not taken yet, in launch order.
struct Preloads {
    std::mutex mutex; // guards `entries`
    std::vector<std::shared_ptr<Preload>> entries;
    std::condition_variable taken; // an entry left `entries`
};

// How long a finished preload waits for its window before its memory is freed.
constexpr std::chrono::seconds preload_kept{30};

Preloads& preloads() {
    static Preloads* all = new Preloads; // never destroyed: the preload thread may outlive main
    return *all;
}

// Reads one file for a preload: the stamp of the descriptor before and after must agree.
void run_preload(const fs::path& path, Preload& preload) {
    std::optional<FileStamp> stamp;
    std::optional<Decoded> decoded;
    std::optional<sys::LeftCopy> left_copy;
    [&] {
        const sys::FileReadOptions options{.max_bytes = LARGE_FILE_BYTES, .name_the_step = true};
        auto file = sys::open_for_reading(path, options);
        if (!file || file->kind != sys::FileRead::Read)
            return;
        auto before = sys::descriptor_status(file->fd.get());
        if (!before)
            return;
        auto read = decode_checked(*file, path, options, SliceOptions{}, nullptr);
        if (!read || !std::holds_alternative<Decoded>(*read))
            return;
        auto after = sys::descriptor_status(file->fd.get());
        if (!after || !(stamp_of(*before) == stamp_of(*after)))
            return;
        stamp = stamp_of(*before);
        decoded = std::move(std::get<Decoded>(*read));
        left_copy = left_copy_of(path);
    }();
    std::lock_guard lock(preload.mutex);
    preload.stamp = stamp;
    preload.decoded = std::move(decoded);
    preload.left_copy = std::move(left_copy);
    preload.done = true;
    preload.finished.notify_all();
}

// What a preload hands over: the decoded read and the left copy found after it.
struct Taken {
    Decoded decoded;
    std::optional<sys::LeftCopy> left_copy;
};

// The preloaded read of the file `request` names, if one was started and the file is still as it
// was read. `wait`: waits for a read still running; otherwise a read still running, or one of the
// file under another name, is left for a load that waits. Taken once.
std::optional<Taken> take_preloaded(const LoadRequest& request, bool wait) {
    Preloads& all = preloads();
    std::vector<std::shared_ptr<Preload>> entries;
    {
        std::lock_guard lock(all.mutex);
        if (all.entries.empty())
            return std::nullopt;
        entries = all.entries;
    }
    auto st = sys::file_status(request.path);
    if (!st || !st->is_regular())
        return std::nullopt;
    const FileStamp now = stamp_of(*st);
    for (const auto& entry : entries) {
        if (entry->device != now.device || entry->inode != now.inode)
            continue;
        if (!wait && entry->path != request.path)
            return std::nullopt;
        std::unique_lock lock(entry->mutex);
        if (wait)
            entry->finished.wait(lock, [&] { return entry->done; });
        else if (!entry->done)
            return std::nullopt;
        if (!entry->decoded || !entry->stamp || entry->stamp->device != now.device ||
            entry->stamp->inode != now.inode)
            continue;
        std::optional<Taken> taken;
        if (*entry->stamp == now)
            taken = Taken{std::move(*entry->decoded), std::move(entry->left_copy)};
        entry->decoded.reset();
        entry->left_copy.reset();
        lock.unlock();
        std::lock_guard all_lock(all.mutex);
        std::erase(all.entries, entry);
        all.taken.notify_all();
        return taken;
    }
    return std::nullopt;
}

} // namespace

std::optional<sys::LeftCopy> left_copy_of(const fs::path& path) {
    auto records = recovery::save_copy_records();
    if (!records)
        return std::nullopt;
    return sys::find_left_copy(path, *records, LARGE_FILE_BYTES);
}

void preload_documents(const std::vector<fs::path>& paths) {
    // A few files at most: each is held until its window takes it.
    constexpr std::size_t most = 8;
    std::vector<std::pair<fs::path, std::shared_ptr<Preload>>> jobs;
    for (const fs::path& path : paths) {
        if (jobs.size() == most)
            break;
        auto st = sys::file_status(path);
        if (!st || !st->is_regular())
            continue;
        auto preload = std::make_shared<Preload>();
        preload->path = path;
        preload->device = st->device;
        preload->inode = st->inode;
        jobs.emplace_back(path, std::move(preload));
    }
    if (jobs.empty())
        return;
    {
        Preloads& all = preloads();
        std::lock_guard lock(all.mutex);
        for (const auto& job : jobs)
            all.entries.push_back(job.second);
    }
    std::thread([jobs = std::move(jobs)] {
        sys::name_this_thread("kiv-preload");
        for (const auto& [path, preload] : jobs)
            run_preload(path, *preload);
        // A read that no window took (its window never opened) is not held for the whole run.
        Preloads& all = preloads();
        std::unique_lock lock(all.mutex);
        auto mine = [&](const std::shared_ptr<Preload>& entry) {
            return std::any_of(jobs.begin(), jobs.end(),
                               [&](const auto& job) { return job.second == entry; });
        };
        all.taken.wait_for(lock, preload_kept, [&] {
            return std::none_of(all.entries.begin(), all.entries.end(), mine);
        });
        std::erase_if(all.entries, mine);
    }).detach();
}

Result<LoadOutcome> load_document(const LoadRequest& request) {
    return load_document(request, SliceOptions{});
}

Result<LoadOutcome> load_document(const LoadRequest& request, const SliceOptions& slices) {
    if (request.cancelled->load())
        return LoadOutcome{LoadCancelled{}};
    if (std::optional<Taken> preloaded = take_preloaded(request, true)) {
        if (request.cancelled->load())
            return LoadOutcome{LoadCancelled{}};
        return finish_outcome(std::move(preloaded->decoded), request.path);
    }
    // Non-blocking: opening a FIFO without a writer must not wait for one. A file that grows
    // while it is read is held to the same limit. The bytes are decoded into the rope as they
    // arrive, so the file is never held whole beside it.
    const sys::FileReadOptions options{.max_bytes = request.allow_large
                                                        ? std::numeric_limits<std::uint64_t>::max()
                                                        : LARGE_FILE_BYTES,
                                       .name_the_step = true};
    sys::CheckedFile file = TRY(sys::open_for_reading(request.path, options));
    if (file.kind == sys::FileRead::NotRegular)
        return fail(name_of(request.path) + " is not a regular file");
    if (file.kind == sys::FileRead::TooLarge)
        return LoadOutcome{TooLarge{file.size}};
    std::variant<Decoded, TooLarge> read =
        TRY(decode_checked(file, request.path, options, slices, request.cancelled.get()));
    if (request.cancelled->load())
        return LoadOutcome{LoadCancelled{}};
    if (auto* big = std::get_if<TooLarge>(&read))
        return LoadOutcome{*big};
    return finish_outcome(std::move(std::get<Decoded>(read)), request.path);
}

std::optional<FinishedPreload> take_finished_preload(const LoadRequest& request) {
    if (request.cancelled->load())
        return std::nullopt;
    std::optional<Taken> taken = take_preloaded(request, false);
    if (!taken)
        return std::nullopt;
    return FinishedPreload{finish_outcome(std::move(taken->decoded), request.path),
                           std::move(taken->left_copy)};
}

gui::BackgroundTask<Result<LoadOutcome>> start_load(gui::App& app, LoadRequest request) {
    return app.background([request = std::move(request)] { return load_document(request); });
}

std::string large_file_question(const fs::path& path, std::uint64_t size) {
    return fmt::format("{} is {:.1f} MB. Open it anyway?", name_of(path),
                       static_cast<double>(size) / (1024.0 * 1024.0));
}

LoadingFile::LoadingFile(fs::path p, OpenTarget t, std::optional<recovery::Snapshot> snapshot,
                         gui::FocusHandle focus)
    : target_(std::move(t)), path_(std::move(p)), pending_snapshot_(std::move(snapshot)),
      focus_handle_(std::move(focus)), cancelled_(std::make_shared<std::atomic<bool>>(false)) {}

LoadingFile::~LoadingFile() {
    if (cancelled_) // null once moved from
        cancelled_->store(true);
}

gui::Entity<LoadingFile> LoadingFile::create(gui::App& app, fs::path path, OpenTarget target,
                                             std::optional<recovery::Snapshot> snapshot) {
    gui::FocusHandle focus = app.new_focus_handle();
    return app.make<LoadingFile>([&](gui::Context<LoadingFile>&) {
        return LoadingFile(std::move(path), std::move(target), std::move(snapshot), focus);
    });
}

void LoadingFile::retarget(OpenTarget target, std::optional<recovery::Snapshot> snapshot) {
    if (!std::holds_alternative<OpenTarget::None>(target.value))
        target_ = std::move(target);
    if (snapshot)
        pending_snapshot_ = std::move(snapshot);
}

std::pair<OpenTarget, std::optional<recovery::Snapshot>> LoadingFile::take_request() {
    return {std::exchange(target_, OpenTarget{}), std::exchange(pending_snapshot_, std::nullopt)};
}

void LoadingFile::replace_snapshot(std::optional<recovery::Snapshot> snapshot) {
    pending_snapshot_ = std::move(snapshot);
}

void LoadingFile::follow_relocation(std::optional<fs::path> moved,
                                    std::optional<recovery::Snapshot> snapshot) {
    if (moved)
        path_ = std::move(*moved);
    pending_snapshot_ = std::move(snapshot);
    stale_ = true;
}

LoadRequest LoadingFile::begin_read() {
    stale_ = false;
    ++reads_;
    return LoadRequest{path_, allow_large_, cancelled_};
}

void LoadingFile::agree_to_read_large() {
    allow_large_ = true;
    too_large_.reset();
}

std::string LoadingFile::title() const {
    fs::path name = path_.filename();
    if (name.empty() || name == "." || name == "..")
        return {};
    return text::utf8::sanitize(name.string());
}

gui::ElementPtr LoadingFile::render(gui::Window&, gui::Context<LoadingFile>& cx) {
    gui::App& app = cx.app();
    std::shared_ptr<const theme::Theme> th = settings::Settings::theme_or_default(app);
    const theme::Theme& t = *th;
    gui::Div root;
    root.track_focus(focus_handle_)
        .size_full()
        .flex_col()
        .items_center()
        .justify_center()
        .gap(gui::rem(0.5f))
        .bg(ui::to_color(t.editor_background));
    if (error_) {
        gui::Div line;
        line.text_color(ui::to_color(t.text_muted)).child(gui::SharedText(*error_));
        root.child(std::move(line));
    } else if (too_large_) {
        gui::Div line;
        line.text_color(ui::to_color(t.text))
            .child(gui::SharedText(large_file_question(path_, *too_large_)));
        gui::Div button;
        button.id("open-anyway")
            .padding_x(gui::rem(0.75f))
            .padding_y(gui::rem(0.25f))
            .rounded(6)
            .border(1)
            .border_color(ui::to_color(t.border))
            .cursor(gui::CursorStyle::PointingHand)
            .hover([c = ui::to_color(t.element_hover)](gui::Style& st) { st.background = c; })
            .on_click(cx.handler(
                [](LoadingFile&, const gui::MouseUp&, gui::Window&, gui::Context<LoadingFile>& c) {
                    c.emit(LoadingFileEvent{LoadingFileEvent::Kind::OpenAnyway});
                }))
            .child(gui::SharedText("Open Anyway"));
        root.child(std::move(line)).child(std::move(button));
    } else {
        gui::Div line;
        line.text_color(ui::to_color(t.text_muted))
            .child(gui::SharedText("Opening " + title() + "\u2026"));
        root.child(std::move(line));
    }
    return root;
}

} // namespace kiv::workspace
