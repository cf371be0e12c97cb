// Reading a whole file through one descriptor, checked with fstat before a byte is read, so
// that what is read is the file that was checked.
#pragma once

#include "base/result.h"
#include "sys/fd.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>

namespace kiv::sys {

// How read_regular_file opens and checks the file.
struct FileReadOptions {
    // O_NONBLOCK | O_NOCTTY: a FIFO put in the file's place is not waited on, and a terminal
    // does not become the controlling one.
    bool non_blocking = true;
    // Anything but a regular file is reported as NotRegular and not read. Without the check,
    // fstat only sizes the buffer and its failure is ignored.
    bool regular_only = true;
    // An open that finds nothing to read at the path (missing, below a non-folder, a folder, a
    // socket) is reported as Absent instead of failing.
    bool absent_is_outcome = false;
    // A file larger than this is reported as TooLarge and not read, as is one that grows past
    // it while it is read.
    std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max();
    // Errors say which step failed on which path ("cannot open <path>", "cannot examine
    // <path>", "cannot read <path>") above the system's reason; otherwise the reason alone.
    bool name_the_step = false;
};

// What read_regular_file found.
struct FileRead {
    enum Kind { Read, Absent, NotRegular, TooLarge };
    Kind kind = Read;
    // The whole content, when Read.
    std::string bytes;
    // TooLarge: the size fstat gave, or the bytes read so far when the file grew.
    std::uint64_t size = 0;
};

// The content of the file at `path`, read to its end through the descriptor that was checked.
Result<FileRead> read_regular_file(const std::filesystem::path& path,
                                   const FileReadOptions& options = {});

// The same read handing the content to `sink` piece by piece as it arrives instead of keeping it
// whole; `bytes` stays empty. A file found TooLarge while it grows may have fed some pieces.
Result<FileRead> read_regular_file(const std::filesystem::path& path,
                                   const FileReadOptions& options,
                                   const std::function<void(std::string_view)>& sink);

// A file opened and checked as read_regular_file does, before a byte is read: the descriptor
// when `kind` is Read, and the size fstat gave (0 when it gave none).
struct CheckedFile {
    FileRead::Kind kind = FileRead::Read;
    Fd fd;
    std::uint64_t size = 0;
};

// Opens and checks the file at `path` as read_regular_file does; a file larger than
// `options.max_bytes` is TooLarge with its size, and nothing else is Read without a descriptor.
Result<CheckedFile> open_checked_file(const std::filesystem::path& path,
                                      const FileReadOptions& options);

// Reads into `out` from `offset` of `fd`, without moving its file position, until `out` is full
// or the file ends; answers how many bytes were read. Errors as read_at gives them.
Result<std::size_t> read_into(const Fd& fd, std::uint64_t offset, std::span<char> out,
                              const std::filesystem::path& path, const FileReadOptions& options);

// Reads up to `length` bytes at `offset` of `fd` without moving its file position, handing them
// to `sink` piece by piece; answers how many were read (fewer at the end of the file). Errors say
// "cannot read <path>" when `options.name_the_step` asks for it.
Result<std::uint64_t> read_at(const Fd& fd, std::uint64_t offset, std::uint64_t length,
                              const std::filesystem::path& path, const FileReadOptions& options,
                              const std::function<void(std::string_view)>& sink);

} // namespace kiv::sys
