// Uniquely named temporary directories that remove themselves with their contents.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <string_view>

namespace kiv::sys {

// A TempDir owns a fresh directory named prefix + 6 random characters; destroying it removes the
// directory and everything in it (a failure to remove is ignored).
class TempDir {
public:
    // Creates the directory inside `parent` (the system temporary directory when empty).
    static Result<TempDir> create(std::string_view prefix,
                                  const std::filesystem::path& parent = {});

    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }

private:
    explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
    void remove();
    std::filesystem::path path_;
};

// The system temporary directory: TMPDIR when it is absolute, else /tmp.
std::filesystem::path temp_directory();

} // namespace kiv::sys
