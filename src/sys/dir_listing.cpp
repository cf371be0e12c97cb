/*
 * Lists a directory by parsing raw getdents64 records, and opens folders and files relative to an
 * open directory descriptor. A listing packs the names into one string and lets each entry refer
 * to its name by offset, so sorting moves only the small entries and leaves the names in place.
 * Opening a folder, listing it and then opening its children by name lets a caller descend without
 * building full paths. No symbolic link is followed at the name being opened.
 */
#include "sys/dir_listing.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kiv::sys {
namespace {

// The layout of a getdents64 record: inode (8 bytes), offset (8), record length (2), type (1),
// then the NUL-terminated name.
constexpr std::size_t RECORD_LENGTH_AT = 16;
constexpr std::size_t TYPE_AT = 18;
constexpr std::size_t NAME_AT = 19;

DirEntryType type_of_mode(mode_t mode) {
    if (S_ISREG(mode))
        return DirEntryType::Regular;
    if (S_ISDIR(mode))
        return DirEntryType::Directory;
    if (S_ISLNK(mode))
        return DirEntryType::Symlink;
    return DirEntryType::Other;
}

} // namespace

void DirListing::sort_by_name() {
    const char* base = names.data();
    std::sort(entries.begin(), entries.end(), [base](const DirEntry& a, const DirEntry& b) {
        // Names are NUL-terminated and hold no NUL, so strcmp orders them as unsigned bytes.
        return std::strcmp(base + a.name_offset, base + b.name_offset) < 0;
    });
}

void DirListing::clear() {
    // The vector keeps its capacity, so a listing reused for many directories saves allocations.
    entries.clear();
    names.clear();
}

Result<Fd> open_directory_at(int dir_fd, const char* name) {
    Fd fd(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return fail(Error::os());
    return fd;
}

// Leaves `fd` open and its read position at the end. On failure `out` may hold the entries read so
// far.
Status list_directory(int fd, DirListing& out) {
    out.clear();
    // Aligned to 8 bytes because the kernel writes records that begin with 64-bit fields.
    alignas(8) char buffer[32768];
    for (;;) {
        long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(Error::os());
        }
        if (got == 0)
            break;
        for (long at = 0; at < got;) {
            const char* record = buffer + at;
            unsigned short record_length;
            std::memcpy(&record_length, record + RECORD_LENGTH_AT, sizeof record_length);
            // Advances before the name is looked at, so that each `continue` below moves on to the
            // next record instead of repeating this one.
            at += record_length;
            const char* name = record + NAME_AT;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            std::size_t length = std::strlen(name);
            DirEntryType type = DirEntryType::Other;
            switch (static_cast<unsigned char>(record[TYPE_AT])) {
            case DT_REG:
                type = DirEntryType::Regular;
                break;
            case DT_DIR:
                type = DirEntryType::Directory;
                break;
            case DT_LNK:
                type = DirEntryType::Symlink;
                break;
            case DT_UNKNOWN: {
                struct stat status;
                if (::fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = type_of_mode(status.st_mode);
                break;
            }
            default:
                break;
            }
            // The offset is the store's size before the name is appended. For "ab" then "c", the
            // first entry gets offset 0 and length 2, and the second offset 3, past the NUL.
            out.entries.push_back({static_cast<std::uint32_t>(out.names.size()),
                                   static_cast<std::uint32_t>(length), type});
            out.names.append(name, length + 1);
        }
    }
    return ok();
}

Result<std::string> read_file_at(int dir_fd, const char* name, std::size_t limit) {
    // The type can only be checked once the file is open, and without O_NONBLOCK opening a FIFO
    // would already wait for a writer.
    Fd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return fail(Error::os());
    struct stat status;
    // Asks the open descriptor, not the name, so the type checked belongs to the very file that is
    // read.
    if (::fstat(fd.get(), &status) != 0)
        return fail(Error::os());
    // A FIFO or device under an ignore file's name must not block or flood the walk.
    if (!S_ISREG(status.st_mode))
        return fail(Error::os(EINVAL));
    std::string content;
    char chunk[16384];
    for (;;) {
        ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(Error::os());
        }
        if (got == 0)
            break;
        content.append(chunk, static_cast<std::size_t>(got));
        // A file of exactly `limit` bytes passes; the first byte beyond it fails the whole read,
        // with no partial content returned.
        if (content.size() > limit)
            return fail(Error::os(EFBIG));
    }
    return content;
}

} // namespace kiv::sys
