// Watching single folders without their subfolders (the folders of open files that lie outside
// a window's project), with the changed paths queued for whoever drains them.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kiv::sys {

class FolderWatcher {
public:
    // Receives each changed path on the watcher's thread instead of the queue.
    using Sink = std::function<void(const std::filesystem::path&)>;

    // Starts the watcher's thread; fails when inotify is not available.
    static Result<std::unique_ptr<FolderWatcher>> start(Sink sink = {});
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // Watches the entries of `dir` (not its subfolders); fails when it cannot be watched.
    Status watch(const std::filesystem::path& dir);
    // Stops watching `dir`: true when stopped, false when it was not watched (the kernel drops
    // the watch of a folder that is gone), an error when the system refused. `dir` is not
    // watched afterwards in every case.
    Result<bool> unwatch(const std::filesystem::path& dir);
    // The folders watched now.
    std::vector<std::filesystem::path> watched() const;
    // Takes every path queued since the last call, oldest first.
    std::vector<std::filesystem::path> drain();

private:
    FolderWatcher() = default;
    void run();

    int inotify_ = -1;
    int wake_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<int, std::filesystem::path> watches_;
    std::vector<std::filesystem::path> queue_;
    Sink sink_;
};

} // namespace kiv::sys
