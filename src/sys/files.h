// Files and folders: the owned descriptor, reading files, their status and times, listings,
// locks, renames, private and durable writes, temporary folders and the Trash.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kiv::sys {

// An owned file descriptor, closed on destruction: the one descriptor type of the program.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// The safe ways the program writes files of its own.

// Creates `path` only if nothing exists there (O_EXCL) and fills it with `bytes`. Answers
// false without touching anything when the path exists already. A failed write removes
// the half-written file, so a later call can try again.
Result<bool> create_new_file(const std::filesystem::path& path, std::string_view bytes,
                             unsigned mode = 0666);

// Replaces the content of `path` in one step: the bytes go to a temporary file in the same
// directory, are flushed to disk and renamed over the file, so a crash or a full disk
// leaves the old content whole. A symbolic link is followed and stays a link; the file
// keeps its permission bits.
Status replace_file(const std::filesystem::path& path, std::string_view bytes);

// Removes the file or link at `path`, never a folder; nothing there is no error. The error
// names the path.
Status remove_file_if_present(const std::filesystem::path& path);

// Replaces `path` in one step with a file of `bytes` that only its owner may read, whatever the
// umask: a temporary file beside it, created where nothing exists and never through a link, is
// renamed over it. Nothing is flushed to disk: for files that matter while the program runs.
// The error names the temporary file or `path`.
Status replace_private_file(const std::filesystem::path& path, std::string_view bytes);

// Removes the file at `path`; a symbolic link is removed itself, never its target.
Status remove_file(const std::filesystem::path& path);

// Creates an empty file at `path` where nothing exists (O_EXCL, close-on-exec), `mode` before
// the umask. The error is the system's alone (EEXIST, ENOENT...), its code kept.
Status create_empty_file(const std::filesystem::path& path, unsigned mode = 0666);

// Creates one folder at `path`, not its parents, `mode` before the umask; an existing item or a
// missing parent fails with the system's error alone, its code kept.
Status create_directory(const std::filesystem::path& path, unsigned mode = 0777);

// Reading a file: the one way, its options saying what may be read and how. The file is opened
// once and checked with fstat before a byte is read, so that what is read is the file that was
// checked.

// How read_file opens, checks and reads the file.
struct FileReadOptions {
    // false: a symbolic link at the path is refused (ELOOP) instead of followed.
    bool follow_links = true;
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
    // Only the first `prefix_bytes` are read; the rest of a longer file is left unread (and is
    // no reason for TooLarge).
    std::uint64_t prefix_bytes = std::numeric_limits<std::uint64_t>::max();
    // Errors say which step failed on which path ("cannot open <path>", "cannot examine
    // <path>", "cannot read <path>") above the system's reason.
    bool name_the_step = false;
    // Errors are "<path>: <reason>". With neither, the system's reason alone; the code is kept
    // in every form.
    bool name_the_path = false;
};

// Any file read to its end as it is: links followed, a FIFO waited on, nothing checked, errors
// naming the path.
inline constexpr FileReadOptions ANY_FILE{
    .non_blocking = false, .regular_only = false, .name_the_path = true};

// What read_file found.
struct FileRead {
    enum Kind { Read, Absent, NotRegular, TooLarge };
    Kind kind = Read;
    // The whole content (or its first `prefix_bytes`), when Read.
    std::string bytes;
    // TooLarge: the size fstat gave, or the bytes read so far when the file grew.
    std::uint64_t size = 0;
};

// The content of the file at `path`, read through the descriptor that was checked.
Result<FileRead> read_file(const std::filesystem::path& path, const FileReadOptions& options = {});

// The same read handing the content to `sink` piece by piece as it arrives instead of keeping it
// whole; `bytes` stays empty. A file found TooLarge while it grows may have fed some pieces.
Result<FileRead> read_file(const std::filesystem::path& path, const FileReadOptions& options,
                           const std::function<void(std::string_view)>& sink);

// A file opened and checked as read_file does, before a byte is read: the descriptor when `kind`
// is Read, and the size fstat gave (0 when it gave none).
struct CheckedFile {
    FileRead::Kind kind = FileRead::Read;
    Fd fd;
    std::uint64_t size = 0;
};

// Opens and checks the file at `path` as read_file does, for a caller that reads it piece by
// piece (read_into, read_at); a file larger than `options.max_bytes` is TooLarge with its size,
// and nothing else is Read without a descriptor.
Result<CheckedFile> open_for_reading(const std::filesystem::path& path,
                                     const FileReadOptions& options);

// Reads into `out` from `offset` of `fd`, without moving its file position, until `out` is full
// or the file ends; answers how many bytes were read. Errors as read_at gives them.
Result<std::size_t> read_into(const Fd& fd, std::uint64_t offset, std::span<char> out,
                              const std::filesystem::path& path, const FileReadOptions& options);

// Reads up to `length` bytes at `offset` of `fd` without moving its file position, handing them
// to `sink` piece by piece; answers how many were read (fewer at the end of the file). Errors
// name the step or the path as `options` ask.
Result<std::uint64_t> read_at(const Fd& fd, std::uint64_t offset, std::uint64_t length,
                              const std::filesystem::path& path, const FileReadOptions& options,
                              const std::function<void(std::string_view)>& sink);

// Opening files as descriptors and writing to them, pipes, and waiting for descriptors to be
// readable.

// How open_file opens a path. The descriptor is always close-on-exec.
struct OpenOptions {
    enum class Access { Read, Write, ReadWrite };
    Access access = Access::Read;
    // Create the file (with `mode`, less the umask) when nothing is there; with `exclusive`,
    // only then (an existing one fails with EEXIST).
    bool create = false;
    bool exclusive = false;
    bool truncate = false;
    // Every write goes to the end.
    bool append = false;
    // false: a symbolic link at the path is refused (ELOOP).
    bool follow_links = true;
    // Only a directory is opened (ENOTDIR otherwise).
    bool directory = false;
    unsigned mode = 0666;
};

// Opens `path` as `options` ask. The error is the system's reason alone, its code kept.
Result<Fd> open_file(const std::filesystem::path& path, const OpenOptions& options);

// One write of at most `bytes.size()` bytes, retried when a signal interrupts it; answers how
// many were written (0 only for an empty `bytes`). The error is the system's reason alone.
Result<std::size_t> write_some(int fd, std::string_view bytes);

// Flushes the descriptor's file to disk, retried when a signal interrupts it.
Status sync_file(int fd);

// Cuts or extends the descriptor's file to `size` bytes, retried when a signal interrupts it.
Status truncate_file(int fd, std::uint64_t size);

// Makes `bytes` the whole content of the open file: written from its start, the rest cut off,
// flushed to disk. The error is the system's reason alone.
Status overwrite_file(int fd, std::string_view bytes);

// Sets the permission bits of the descriptor's file.
Status set_permissions(int fd, unsigned mode);

// Whether this process may read `path` (links followed); the error is the system's reason,
// its code kept (ENOENT when nothing is there).
Status check_readable(const std::filesystem::path& path);

// A new folder named `prefix` + six random characters (mode 0700); a name in use is never
// taken. The error is the system's reason alone.
Result<std::filesystem::path> create_unique_dir(std::string_view prefix);

// Opens an existing file for reading; a symbolic link at `path` is refused. The error is the
// system's text.
Result<Fd> open_read_only_nofollow(const std::filesystem::path& path);

// Opens an existing file for writing, without truncating it; a symbolic link at `path` is
// refused. The error is the system's text.
Result<Fd> open_write_only_nofollow(const std::filesystem::path& path);

// Sets close-on-exec on a descriptor; fails when the descriptor is not open.
Status set_close_on_exec(int fd);

// The two ends of a pipe, both close-on-exec.
struct Pipe {
    Fd read;
    Fd write;
};
Result<Pipe> make_pipe();

// Waits, without a time limit, until at least one of `fds` is readable, hung up or in error,
// and answers which, one flag per descriptor. Interrupted waits are retried.
Result<std::vector<bool>> wait_readable(std::span<const int> fds);

// What a path or an open file is: its type, size, owner, permissions, identity and modification
// time, and the canonical spelling of a path.

// One stat of a file: the facts about it that the program checks.
struct FileStatus {
    enum class Type { Regular, Directory, Symlink, Other };
    Type type = Type::Other;
    std::uint64_t size = 0;
    uid_t owner = 0;
    // The permission bits, set-id and sticky bits included (mode & 07777).
    unsigned permissions = 0;
    // The device and inode: together they name the file whatever path reaches it.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // The modification time as the system gives it, to the nanosecond.
    timespec modified{};
    // The last change of the content or the status (ctime).
    timespec changed{};
    // The number of hard links.
    std::uint64_t links = 0;

    bool is_directory() const { return type == Type::Directory; }
    bool is_regular() const { return type == Type::Regular; }
};

// The status of what `path` names, a symbolic link followed. The error is the system's reason
// alone.
Result<FileStatus> file_status(const std::filesystem::path& path);

// The status of `path` itself: a symbolic link is described, never followed.
Result<FileStatus> link_status(const std::filesystem::path& path);

// The status of an open descriptor's file.
Result<FileStatus> descriptor_status(int fd);

// Whether `path` (links followed) is a directory; false when it cannot be examined.
bool is_directory(const std::filesystem::path& path);

// Whether `path` (links followed) is a regular file; false when it cannot be examined.
bool is_regular_file(const std::filesystem::path& path);

// Whether the descriptor's file is the one `path` names now.
bool same_file(int fd, const std::filesystem::path& path);

// The canonical form of an existing path, links resolved. The error is the system's text.
Result<std::filesystem::path> real_path(const std::filesystem::path& path);

// Setting a file's modification time, which the single-instance lock uses as a reservation.

// Sets the modification time of the descriptor's file to `time`; the access time is left as it is.
Status set_modified_time(int fd, const timespec& time);

// Sets the modification time of the descriptor's file to now; the access time is left as it is.
Status set_modified_now(int fd);

// Reading directories the fast way: whole listings through getdents, entries opened relative
// to their folder's descriptor, link types as the directory itself reports them.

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

// Lock files and the advisory whole-file lock on them.

// Opens the lock file at `path` for reading and writing, creating it with mode 0600; a
// symbolic link there is refused. The error names the path.
Result<Fd> open_lock_file(const std::filesystem::path& path);

// Takes the exclusive lock on the descriptor's file without waiting: true when taken, false
// when another open file holds it. The error is the system's text.
Result<bool> try_lock_exclusive(int fd);

// Renames in one step: ones that never replace what is already at the destination, and the
// plain one that does.

// Renames `from` to `to` only when nothing exists at `to`, in one step. Fails when the
// destination exists, the source is missing, or a path holds a NUL byte.
Status rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// The exclusive rename of file systems that lack one (they answer EINVAL): a hard link, which
// never replaces, then the removal of `from`. Refuses a folder (EISDIR); on failure both paths
// are as they were.
Status move_by_link(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` to `to` in one step, replacing what is at `to`; the error is the system's
// reason alone.
Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// The atomic swap of two paths on one file system, and the in-place lock of an installed file.

// Swaps what the two names refer to in one step (renameat2 with RENAME_EXCHANGE).
Status exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// Small pieces of durable, private file writing shared by the stores of the program.

// Creates `dir` and its missing parents with mode 0700; an existing folder is left as it is.
Status create_private_dirs(const std::filesystem::path& dir);
// As create_private_dirs, and `dir` itself is made 0700 when it already existed wider; a `dir`
// that is not a directory of this user is refused.
Status ensure_private_dir(const std::filesystem::path& dir);

// Writes every byte to `fd`, retrying short and interrupted writes.
Status write_all(int fd, std::string_view bytes);

// Flushes a folder's entries to disk, so that a rename or creation inside it survives a crash.
Status sync_dir(const std::filesystem::path& dir);

// Six random letters and digits that make a new file's name unlikely to be taken; the file is
// still created exclusively.
Result<std::string> random_name_part();

// A new private file (mode 0600) open for writing, named `prefix` + six random characters +
// `suffix`; a name already in use is never taken.
struct UniqueFile {
    std::filesystem::path path;
    Fd fd;
};
Result<UniqueFile> create_unique_file(std::string_view prefix, std::string_view suffix);

// Writes every byte to `fd`, flushes them to disk and closes it. A failed close is an error
// too: it can be the first report of a write that was lost.
Status write_sync_close(Fd fd, std::string_view bytes);

// Creates the one folder `dir` with `mode` (less the umask); anything already there is no
// error. The error names the folder.
Status create_dir_if_missing(const std::filesystem::path& dir, unsigned mode);

// Uniquely named temporary directories that remove themselves with their contents.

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

// The desktop's Trash: the freedesktop.org home trash under $XDG_DATA_HOME/Trash.

// The home trash folder: $XDG_DATA_HOME/Trash, else ~/.local/share/Trash.
Result<std::filesystem::path> trash_dir();

// Moves each path, made canonical first, into the Trash with the record that lets it be put
// back. Stops at the first path that cannot be moved; the ones before it stay in the Trash.
// A path on another file system than the Trash is refused and left where it is.
Status move_to_trash(const std::vector<std::filesystem::path>& paths);

} // namespace kiv::sys
