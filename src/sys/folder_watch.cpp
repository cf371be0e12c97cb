/*
 * Reports changes in a set of single folders through inotify. One background thread waits for
 * kernel events, turns each watch number back into a path through a shared map, and then either
 * calls the sink or appends to a queue that drain empties. A mutex guards the map and the queue,
 * because callers change both while the thread runs. An eventfd ends the thread's wait at
 * destruction.
 */
#include "sys/folder_watch.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace kiv::sys {

namespace fs = std::filesystem;

namespace {
// IN_ONLYDIR is a condition, not an event: adding a watch on anything but a folder fails with
// ENOTDIR.
constexpr std::uint32_t EVENTS = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                 IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                 IN_MOVE_SELF | IN_ONLYDIR;
} // namespace

Result<std::unique_ptr<FolderWatcher>> FolderWatcher::start(Sink sink) {
    std::unique_ptr<FolderWatcher> w(new FolderWatcher());
    w->sink_ = std::move(sink);
    w->inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w->inotify_ < 0)
        return fail(Error::os().context("could not start a folder watcher"));
    w->wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (w->wake_ < 0)
        return fail(Error::os().context("could not start a folder watcher"));
    // Started last, since run reads the sink and both descriptors without the lock; the raw
    // pointer stays good because the destructor joins the thread.
    w->thread_ = std::thread([raw = w.get()] { raw->run(); });
    return w;
}

FolderWatcher::~FolderWatcher() {
    if (wake_ >= 0) {
        std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }
    // The join comes before the closes, so that run never polls a closed descriptor; it also means
    // the sink must not destroy its own watcher.
    if (thread_.joinable())
        thread_.join();
    if (inotify_ >= 0)
        ::close(inotify_);
    if (wake_ >= 0)
        ::close(wake_);
}

Status FolderWatcher::watch(const fs::path& dir) {
    int wd = ::inotify_add_watch(inotify_, dir.c_str(), EVENTS);
    if (wd < 0)
        return fail(Error::os());
    std::lock_guard lock(mutex_);
    // The kernel gives one number per folder inode, so watching a folder again, even by another
    // path, keeps one entry with the latest path.
    watches_[wd] = dir;
    return ok();
}

Result<bool> FolderWatcher::unwatch(const fs::path& dir) {
    std::lock_guard lock(mutex_);
    for (auto it = watches_.begin(); it != watches_.end(); ++it)
        if (it->second == dir) {
            int removed = ::inotify_rm_watch(inotify_, it->first);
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
    return std::exchange(queue_, {});
}

void FolderWatcher::run() {
    alignas(inotify_event) char buffer[16384];
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (fds[1].revents & POLLIN))
            return;
        ssize_t n = ::read(inotify_, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        std::vector<fs::path> changed;
        {
            std::lock_guard lock(mutex_);
            for (ssize_t off = 0; off < n;) {
                auto* ev = reinterpret_cast<const inotify_event*>(buffer + off);
                // Records vary in length: a 16-byte header with a padded name of 16 bytes moves
                // the offset by 32.
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                auto it = watches_.find(ev->wd);
                if (ev->mask & IN_IGNORED) {
                    // The entry is already gone when unwatch caused this notice.
                    if (it != watches_.end())
                        watches_.erase(it);
                    continue;
                }
                if (it == watches_.end())
                    continue;
                fs::path p = ev->len > 0 ? it->second / ev->name : it->second;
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
