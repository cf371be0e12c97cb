/*
 * Creates temporary directories and deletes them with their owner. A non-empty path means
 * ownership: moves empty the source, and remove does nothing on an empty path, so a moved-from
 * object deletes nothing.
 */
#include "sys/git_tempdir.h"

#include <cstdlib>
#include <system_error>

namespace kiv::sys {

std::filesystem::path temp_directory() {
    const char* dir = std::getenv("TMPDIR");
    if (dir && dir[0] == '/')
        return dir;
    return "/tmp";
}

Result<TempDir> TempDir::create(std::string_view prefix, const std::filesystem::path& parent) {
    std::filesystem::path base = parent.empty() ? temp_directory() : parent;
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so pattern holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail(Error::os());
    return TempDir(std::filesystem::path(pattern));
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        // Without this, the directory held so far would stay on disk.
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

TempDir::~TempDir() {
    remove();
}

void TempDir::remove() {
    if (path_.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

} // namespace kiv::sys
