// Reading directories the fast way: whole listings through getdents, entries opened relative
// to their folder's descriptor, link types as the directory itself reports them.
#pragma once

#include "base/result.h"
#include "sys/fd.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::sys {

// An entry's own type; a symbolic link is a link, never its target.
enum class DirEntryType : std::uint8_t { Regular, Directory, Symlink, Other };

// One entry of a listing: its name lies in the listing's name store.
struct DirEntry {
    std::uint32_t name_offset = 0;
    std::uint32_t name_length = 0;
    DirEntryType type = DirEntryType::Other;
};

// Every entry of one directory but "." and "..". Names are kept NUL-terminated in one store,
// so a listing costs two allocations however many entries it has.
struct DirListing {
    std::vector<DirEntry> entries;
    std::string names;

    std::string_view name(const DirEntry& entry) const {
        return {names.data() + entry.name_offset, entry.name_length};
    }
    const char* c_name(const DirEntry& entry) const { return names.data() + entry.name_offset; }
    // Sorts the entries by the bytes of their names.
    void sort_by_name();
    void clear();
};

// Opens the directory `name` inside the open directory `dir_fd` (AT_FDCWD: relative to the
// working directory, or an absolute path), refusing a symbolic link. The error is the system's.
Result<Fd> open_directory_at(int dir_fd, const char* name);

// Fills `out` with the listing of the open directory `fd` (its read position must be at the
// start). Entries whose type the file system does not report are examined without following
// links; one that vanished meanwhile is left out. The error is the system's.
Status list_directory(int fd, DirListing& out);

// The content of the file `name` in the open directory `dir_fd`, at most `limit` bytes (more
// is an error), never through a symbolic link. The error is the system's.
Result<std::string> read_file_at(int dir_fd, const char* name, std::size_t limit);

} // namespace kiv::sys
