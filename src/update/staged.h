// A downloaded release unpacked and checked beside the installed copy, ready to be swapped into
// place in one atomic step, and the swap itself.
//
// An installation is a folder holding the executable at bin/kiv, its detached OpenPGP signature
// at bin/kiv.sig and the metadata file install.json (identifier, executable, version, build).
// A release archive is a tar.gz whose entries all lie below "kiv/", which becomes that folder.
#pragma once

#include "base/result.h"
#include "sys/files.h"
#include "update/release.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace kiv::updater::install {

namespace fs = std::filesystem;

inline constexpr std::string_view EXECUTABLE = "bin/kiv";
inline constexpr std::string_view EXECUTABLE_SIGNATURE = "bin/kiv.sig";
inline constexpr std::string_view METADATA = "install.json";
inline constexpr std::string_view ARCHIVE_ROOT = "kiv";
inline constexpr std::string_view STAGING_PREFIX = ".kiv-update-";
inline constexpr std::size_t MAX_ENTRIES = 10'000;
inline constexpr std::uint64_t MAX_UNPACKED = 536'870'912;

// A directory deleted with everything in it when the value goes.
class TempDir {
public:
    TempDir() = default;
    explicit TempDir(fs::path path) : path_(std::move(path)) {}
    TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TempDir& operator=(TempDir&& other) noexcept;
    ~TempDir();
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The open, locked executable of the installation; closing it releases the installer lock.
class InstallerLock {
public:
    InstallerLock() = default;
    explicit InstallerLock(sys::Fd fd) : fd_(std::move(fd)) {}
    void close() { fd_.reset(); }

private:
    sys::Fd fd_;
};

class Staged {
public:
    fs::path target;
    fs::path app;
    std::string notes;
    TempDir dir;
    std::int64_t device = 0;
    std::uint64_t inode = 0;
    release::Version version;
    release::Channel channel;

    // Downloads, checks and unpacks the release beside `target`, then verifies it.
    static Result<Staged> prepare(const release::Channel& channel, release::Release release,
                                  fs::path target);
    // The signature and metadata checks of the unpacked copy against the installed one.
    Status verify() const;
    // Takes the installer lock, checks that the installation is the one prepared against,
    // verifies again and swaps the two folders.
    Result<InstallerLock> install() const;
};

// The checks an unpacked release folder passes before it replaces an installation: an
// executable signed under the channel's key and the metadata of this program at `version`.
Status verify_release_folder(const release::Channel& channel, const fs::path& folder,
                             const release::Version& version);

// Checks the archive's entries and extracts them into `into` in one pass; `into` must be empty.
Status unpack(const fs::path& archive, const fs::path& into);

// Swaps two paths on one file system atomically.
Status exchange(const fs::path& a, const fs::path& b);

// Deletes the staging folders that earlier runs left beside `target`.
void sweep_stale(const fs::path& target);

} // namespace kiv::updater::install
