/*
 * Reports changes in folders through inotify, each watcher on a thread of its own.
 * DirectoryWatcher covers a whole tree and adjusts its watches as folders appear and move away;
 * FolderWatcher watches just the folders it is given, without descending. In both, the thread
 * polls the inotify descriptor and an eventfd, maps watch descriptors back to paths under a mutex,
 * and gives the paths to the sink or, without one, to a queue that drain empties. The destructors
 * wake the thread through the eventfd and join it.
 */
#include "sys/watching.h"

#include "sys/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <system_error>
#include <unistd.h>

namespace kiv::sys {

namespace fs = std::filesystem;

namespace {

// IN_ONLYDIR makes the call fail if the path has stopped being a folder since it was listed.
// IN_EXCL_UNLINK silences files that were deleted but are still held open.
constexpr std::uint32_t WATCH_MASK = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// Compares whole components, so /a/bc does not lie in /a/b, while /a/b lies in itself.
bool lies_in(const fs::path& path, const fs::path& dir) {
    auto [dir_end, path_end] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
    (void)path_end;
    return dir_end == dir.end();
}

} // namespace

DirectoryWatcher::DirectoryWatcher(fs::path root, Options options)
    : root_(std::move(root)), options_(options) {}

Result<std::unique_ptr<DirectoryWatcher>> DirectoryWatcher::start(const fs::path& root,
                                                                  Options options) {
    std::unique_ptr<DirectoryWatcher> watcher(new DirectoryWatcher(root, options));
    auto failure = [&](int code) {
        return fail(Error::os(code).context("Could not watch " + root.string()));
    };
    // Non-blocking, because run reads until nothing is left and must then get back to poll.
    watcher->inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!watcher->inotify_)
        return failure(errno);
    watcher->wake_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!watcher->wake_)
        return failure(errno);
    // Only the root's watch is required. It is set before the tree is walked, so folders created
    // meanwhile raise events that the thread handles once it runs.
    if (!watcher->add_watch(root, true))
        return failure(errno);
    // A folder below the root that cannot be watched is left out; that is not fatal.
    watcher->add_tree(root, false, true);
    try {
        watcher->thread_ = std::thread([raw = watcher.get()] { raw->run(); });
    } catch (const std::system_error& error) {
        // No thread is joinable at this point, so the destructor just closes the descriptors.
        return failure(error.code().value());
    }
    return watcher;
}

DirectoryWatcher::~DirectoryWatcher() {
    if (thread_.joinable()) {
        // poll in run waits without a time limit, so this write is what ends it. Joining also
        // means that the watcher must not be destroyed from its own sink.
        std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
        thread_.join();
    }
}

std::vector<fs::path> DirectoryWatcher::drain() {
    std::lock_guard lock(mutex_);
    // Forgetting the last path lets its next change be queued again; otherwise a file changed
    // after the drain would be taken for the same burst.
    last_queued_.clear();
    return std::exchange(queue_, {});
}

std::size_t DirectoryWatcher::watched_directories() const {
    std::lock_guard lock(mutex_);
    return watches_.size();
}

bool DirectoryWatcher::add_watch(const fs::path& dir, bool is_root) {
    {
        std::lock_guard lock(mutex_);
        if (options_.watch_limit != 0 && watches_.size() >= options_.watch_limit) {
            // The watcher's own limit poses as the kernel's error, so both reach the same warning
            // below.
            errno = ENOSPC;
        } else {
            // The root may be a link to the real folder; below it links are not followed.
            std::uint32_t mask = is_root ? WATCH_MASK : WATCH_MASK | IN_DONT_FOLLOW;
            int wd = ::inotify_add_watch(inotify_.get(), dir.c_str(), mask);
            if (wd >= 0) {
                // The kernel answers the same descriptor for a folder it already watches, so the
                // entry then simply takes the newer path.
                watches_[wd] = dir;
                return true;
            }
        }
    }
    // The exchange lets the warning through once in the watcher's life, however many folders fail
    // afterwards.
    if (errno == ENOSPC && !limit_reached_.exchange(true)) {
        // Logging may change errno, which start reads after a failure.
        int code = errno;
        // watched_directories locks the mutex itself, hence the block above that releases it
        // first.
        bool own_limit = options_.watch_limit != 0 && watched_directories() >= options_.watch_limit;
        logger("kiv::watcher")
            ->warn("Reached the limit of folder watches while watching {}; changes in {} and "
                   "further folders are not seen{}",
                   root_.string(), dir.string(),
                   own_limit ? "" : " (raise fs.inotify.max_user_watches)");
        errno = code;
    }
    return false;
}

void DirectoryWatcher::add_tree(const fs::path& dir, bool report_contents, bool dir_watched) {
    // An explicit stack: a deep tree must not exhaust the thread's stack.
    std::vector<fs::path> pending{dir};
    bool skip_watch = dir_watched;
    while (!pending.empty()) {
        fs::path current = std::move(pending.back());
        pending.pop_back();
        // The watch comes before the listing: an entry created in between shows up in one or the
        // other, perhaps in both. A folder that cannot be watched is skipped along with everything
        // below it.
        if (!skip_watch && !add_watch(current, false))
            continue;
        skip_watch = false;
        std::error_code error;
        for (fs::directory_iterator it(current, error), end; !error && it != end;
             it.increment(error)) {
            std::error_code type_error;
            // Links to folders are not entered, which also rules out endless loops.
            bool is_dir = it->is_directory(type_error) && !it->is_symlink(type_error);
            if (is_dir)
                pending.push_back(it->path());
            if (report_contents)
                queue(it->path());
        }
    }
}

// A kernel watch follows the folder, not its path, so after a move the recorded paths would be
// wrong. If the folder moved within the tree, its IN_MOVED_TO event adds it again under the new
// name.
void DirectoryWatcher::remove_tree(const fs::path& dir) {
    std::lock_guard lock(mutex_);
    for (auto it = watches_.begin(); it != watches_.end();) {
        if (lies_in(it->second, dir)) {
            ::inotify_rm_watch(inotify_.get(), it->first);
            it = watches_.erase(it);
        } else {
            ++it;
        }
    }
}

void DirectoryWatcher::queue(fs::path path) {
    {
        std::lock_guard lock(mutex_);
        // A write often comes as several events on one file: keep one entry per burst.
        if (last_queued_ == path)
            return;
        last_queued_ = path;
        if (!options_.sink) {
            queue_.push_back(std::move(path));
            return;
        }
    }
    // Called without the lock, so the sink may call the watcher's own locking methods.
    options_.sink(path);
}

void DirectoryWatcher::run() {
    // Events are read in place through a cast, so the buffer needs their alignment.
    alignas(struct inotify_event) char buffer[16 * 1024];
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    for (;;) {
        int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            logger("kiv::watcher")
                ->warn("Stopped watching {}: {}", root_.string(), std::strerror(errno));
            return;
        }
        // Stopping goes first: events still unread are dropped.
        if (fds[1].revents != 0)
            return;
        for (;;) {
            ssize_t length = ::read(inotify_.get(), buffer, sizeof buffer);
            if (length <= 0)
                break;
            handle_events(buffer, static_cast<std::size_t>(length));
        }
    }
}

void DirectoryWatcher::handle_events(const char* buffer, std::size_t length) {
    if (options_.sink) {
        // Nothing is held back between reads: a later write of the same file is news again.
        std::lock_guard lock(mutex_);
        last_queued_.clear();
    }
    for (std::size_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        // len includes the NUL padding after the name. With a 16-byte header and "a.txt" padded to
        // 16 bytes, the next event starts 32 bytes further on.
        offset += sizeof(inotify_event) + event->len;

        // Tested before the lookup, since an overflow event carries descriptor -1 and would find
        // no folder.
        if (event->mask & IN_Q_OVERFLOW) {
            if (!overflow_reported_) {
                overflow_reported_ = true;
                logger("kiv::watcher")
                    ->warn("Too many changes at once under {}; some were not seen", root_.string());
            }
            // The lost events could name anything: the root stands for all of them.
            queue(root_);
            continue;
        }
        fs::path dir;
        {
            std::lock_guard lock(mutex_);
            auto found = watches_.find(event->wd);
            // Events queued before remove_tree dropped a watch still arrive and no longer have a
            // path.
            if (found == watches_.end())
                continue;
            dir = found->second;
            if (event->mask & IN_IGNORED) {
                // The folder is gone (or was unwatched): its watch no longer counts.
                watches_.erase(found);
                continue;
            }
        }
        // An event without a name concerns the watched folder itself. The string ends at the first
        // NUL, which leaves the padding out.
        fs::path path = event->len > 0 ? dir / std::string(event->name) : dir;
        queue(path);
        // Deleted folders need no step here, as the kernel sends IN_IGNORED for their watches. A
        // new folder's contents are reported too, because files put there before its watch existed
        // raised no event.
        if (event->mask & IN_ISDIR) {
            if (event->mask & IN_MOVED_FROM)
                remove_tree(path);
            if (event->mask & (IN_CREATE | IN_MOVED_TO))
                add_tree(path, true, false);
        }
    }
}

namespace fs = std::filesystem;

namespace {
constexpr std::uint32_t EVENTS = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                 IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                 IN_MOVE_SELF | IN_ONLYDIR;
} // namespace

Result<std::unique_ptr<FolderWatcher>> FolderWatcher::start(Sink sink) {
    std::unique_ptr<FolderWatcher> w(new FolderWatcher());
    w->sink_ = std::move(sink);
    w->inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!w->inotify_)
        return fail(Error::os().context("could not start a folder watcher"));
    w->wake_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!w->wake_)
        return fail(Error::os().context("could not start a folder watcher"));
    w->thread_ = std::thread([raw = w.get()] { raw->run(); });
    return w;
}

FolderWatcher::~FolderWatcher() {
    // start may give up before the eventfd exists, and then there is no thread either.
    if (wake_) {
        std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
    }
    if (thread_.joinable())
        thread_.join();
}

Status FolderWatcher::watch(const fs::path& dir) {
    int wd = ::inotify_add_watch(inotify_.get(), dir.c_str(), EVENTS);
    if (wd < 0)
        return fail(Error::os());
    std::lock_guard lock(mutex_);
    watches_[wd] = dir;
    return ok();
}

// Finds the folder by the path given to watch, so the spelling must match. True means that the
// kernel's watch was removed now; false means that there was none, or that the kernel had already
// dropped it.
Result<bool> FolderWatcher::unwatch(const fs::path& dir) {
    std::lock_guard lock(mutex_);
    for (auto it = watches_.begin(); it != watches_.end(); ++it)
        if (it->second == dir) {
            int removed = ::inotify_rm_watch(inotify_.get(), it->first);
            watches_.erase(it);
            if (removed == 0)
                return true;
            // EINVAL: the kernel dropped the watch already; its notice is still queued.
            if (errno == EINVAL)
                return false;
            return fail(Error::os());
        }
    return false;
}

std::vector<fs::path> FolderWatcher::watched() const {
    std::lock_guard lock(mutex_);
    std::vector<fs::path> out;
    for (const auto& [wd, dir] : watches_)
        out.push_back(dir);
    return out;
}

std::vector<fs::path> FolderWatcher::drain() {
    std::lock_guard lock(mutex_);
    // Repeats are not merged here: two writes to one file can give two entries.
    return std::exchange(queue_, {});
}

void FolderWatcher::run() {
    alignas(inotify_event) char buffer[16384];
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    for (;;) {
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (fds[1].revents & POLLIN))
            return;
        // One read per round is enough, since poll returns at once while events remain.
        ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
        if (n <= 0)
            continue;
        std::vector<fs::path> changed;
        {
            std::lock_guard lock(mutex_);
            for (ssize_t off = 0; off < n;) {
                auto* ev = reinterpret_cast<const inotify_event*>(buffer + off);
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                auto it = watches_.find(ev->wd);
                // The kernel has dropped this watch. After unwatch the entry is already gone, so a
                // missing one is normal.
                if (ev->mask & IN_IGNORED) {
                    if (it != watches_.end())
                        watches_.erase(it);
                    continue;
                }
                if (it == watches_.end())
                    continue;
                fs::path p = ev->len > 0 ? it->second / ev->name : it->second;
                // With a sink, paths are gathered here and handed over once the lock is released;
                // without one, they wait for drain.
                if (sink_)
                    changed.push_back(std::move(p));
                else
                    queue_.push_back(std::move(p));
            }
        }
        // Outside the lock: the sink takes a lock of its own.
        for (const auto& p : changed)
            sink_(p);
    }
}

} // namespace kiv::sys
