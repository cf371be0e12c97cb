// A regular file opened for reading without ever blocking on what stands at the path: the open is
// non-blocking and fstat must say regular, so a FIFO or a device put in a file's place is refused
// instead of waited on.
#pragma once

#include "base/result.h"
#include "sys/fd.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace kiv::sys {

class RegularFile {
public:
    // The file at `path` (links followed), or none when what is there is not a regular file.
    static Result<std::optional<RegularFile>> open(const std::filesystem::path& path);

    // The size fstat gave when the file was opened; the file may have changed since.
    std::uint64_t size() const { return size_; }
    // Reads up to `count` bytes into `buffer`; 0 at the end of the file.
    Result<std::size_t> read(char* buffer, std::size_t count);

private:
    RegularFile(Fd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
    Fd fd_;
    std::uint64_t size_ = 0;
};

} // namespace kiv::sys
