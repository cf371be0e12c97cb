// The private git directory an isolated status runs in: made for one run, or kept per repository
// and shared by every status whose directory would hold the same files.
#pragma once

#include "base/result.h"
#include "sys/files.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace kiv::git {

// What a private directory holds: HEAD and config as given, empty "objects" and "refs", and in
// "info" links to the repository's own "exclude" and "attributes" where those exist.
struct PrivateDirContents {
    std::filesystem::path common_dir;
    std::string head;
    std::string config;
    bool exclude = false;
    bool attributes = false;
    friend bool operator==(const PrivateDirContents&, const PrivateDirContents&) = default;
};

// A made private directory; it is removed when the last holder lets it go.
class PrivateDir {
public:
    const std::filesystem::path& path() const { return dir_->path(); }

private:
    friend Result<PrivateDir> make_private_dir(const PrivateDirContents&);
    friend Result<PrivateDir> shared_private_dir(const std::filesystem::path&,
                                                 const PrivateDirContents&);
    explicit PrivateDir(std::shared_ptr<const sys::TempDir> dir) : dir_(std::move(dir)) {}
    std::shared_ptr<const sys::TempDir> dir_;
};

// A new directory with `contents`, owned by the result alone.
Result<PrivateDir> make_private_dir(const PrivateDirContents& contents);
// The kept directory of the repository at `git_dir` when it still holds `contents` untouched,
// else a new one kept in its place. Its files are never rewritten, so a status running in it
// while another prepares never sees them change; one whose files were touched from outside is
// not used again.
Result<PrivateDir> shared_private_dir(const std::filesystem::path& git_dir,
                                      const PrivateDirContents& contents);
// Removes the kept directories (those still in use go when their runs let them go).
void drop_private_dirs();
// How many directories are kept (for tests and benchmarks).
std::size_t kept_private_dirs();

} // namespace kiv::git
