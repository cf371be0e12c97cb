/*
 * Wraps the Linux file calls for the rest of the program and turns errno into Result and Status
 * errors. Whole-file reads go through open_for_reading, which checks the opened descriptor, and
 * then read_pieces, which hands the content to a sink. Full writes go through write_all; the two
 * replacing functions fill a temporary file next to the target and rename it into place, so a
 * reader finds the old content or the new, not a mixture. Moving to the Trash reserves a name with
 * a record file and then uses rename_without_replacing, which falls back to move_by_link.
 * Descriptors are held by Fd or closed by hand on each path out.
 */
#include "sys/files.h"

#include "base/hex.h"
#include "sys/paths.h"
#include "sys/process.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace kiv::sys {

// Closes the descriptor held so far and takes over the other's, which is left at -1 so that only
// one object closes it.
Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other)
        reset(other.release());
    return *this;
}

// Gives up ownership without closing: the caller must close the returned number, which is -1 if
// nothing was held.
int Fd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

// A close error is dropped here, so code that must know whether its data arrived calls
// ::close(release()) instead. Do not pass the number already held: it would be closed and then
// kept.
void Fd::reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

// Six random characters out of 62. A byte is reduced to an index, so 200 gives 200 % 62 = 14, the
// letter 'o'. Names can still collide, so callers open with O_EXCL and try again.
Result<std::string> random_name_part() {
    static constexpr std::string_view alphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::array<unsigned char, 6> noise{};
    TRY(random_bytes(noise));
    std::string part;
    for (auto byte : noise)
        part += alphabet[byte % alphabet.size()];
    return part;
}

// True when the file was created and holds all the bytes, false when something already has the
// name, and an error for the rest. The process umask can take bits away from `mode`.
Result<bool> create_new_file(const std::filesystem::path& path, std::string_view bytes,
                             unsigned mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == EEXIST)
            return false;
        return fail(Error::from_errno(path.string()));
    }
    Status written = write_all(fd, bytes);
    // The first failure is the one kept: each later step runs or records its error only while
    // `written` is still good. The close happens in either case, so the descriptor does not leak.
    if (written && ::fsync(fd) != 0)
        written = fail(Error::os());
    if (::close(fd) != 0 && written)
        written = fail(Error::os());
    // Removing the path cannot hit someone else's earlier file, since O_EXCL proved that this call
    // created it.
    if (!written) {
        ::unlink(path.c_str());
        return fail(std::move(written.error()).context(path.string()));
    }
    return true;
}

// Replaces the content in one step while keeping the permission bits of an existing file. A new
// file ends up with 0600, the mode of the temporary.
Status replace_file(const std::filesystem::path& path, std::string_view bytes) {
    // Write through a link to its target, so a configuration kept elsewhere stays linked.
    std::filesystem::path target = path;
    // realpath fails when the file does not exist yet; the given path is then the target. On
    // success the string comes from malloc, hence the free.
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    struct stat old {};
    bool had_file = ::stat(target.c_str(), &old) == 0;

    std::filesystem::path temporary;
    int fd = -1;
    // Only a name already in use leads to another attempt; other errors end the call. After 100
    // taken names the result is EEXIST.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // The temporary sits in the target's own folder because rename works only within one file
        // system. For "config" the name looks like ".config.tmpa1B2c3".
        temporary = target.parent_path() /
                    ("." + target.filename().string() + ".tmp" + TRY(random_name_part()));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return fail(Error::from_errno(temporary.string()));
    }
    if (fd < 0)
        return fail(Error::from_errno(temporary.string(), EEXIST));

    Status done = write_all(fd, bytes);
    // Done after writing, because a write can clear the set-user-ID and set-group-ID bits that the
    // mask 07777 carries over. Until then the content is readable by the owner alone.
    if (done && had_file && ::fchmod(fd, old.st_mode & 07777) != 0)
        done = fail(Error::os());
    if (done && ::fsync(fd) != 0)
        done = fail(Error::os());
    if (::close(fd) != 0 && done)
        done = fail(Error::os());
    // Comes last, after the data is flushed and closed, so the target's name never points to a
    // half-written file. If an earlier step failed, the old file stays as it was.
    if (done && ::rename(temporary.c_str(), target.c_str()) != 0)
        done = fail(Error::os());
    if (!done) {
        ::unlink(temporary.c_str());
        return fail(std::move(done.error()).context(target.string()));
    }
    return ok();
}

Status remove_file_if_present(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return fail(Error::from_errno(path.string()));
    return ok();
}

// Unlike replace_file, this does not resolve links: a symbolic link at `path` is itself replaced.
// The result has mode 0600 whatever mode the old file had, and the data is not flushed to disk.
Status replace_private_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path temporary;
    Fd file;
    for (int attempt = 0; attempt < 100 && !file; ++attempt) {
        temporary = path.parent_path() / (".tmp" + TRY(random_name_part()));
        file.reset(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!file && errno != EEXIST)
            return fail(Error::from_errno(temporary.string()));
    }
    if (!file)
        return fail(Error::from_errno(temporary.string(), EEXIST));
    // The error code comes in by value, before the close and the unlink below can overwrite errno.
    auto failed = [&](int code) {
        file.reset();
        ::unlink(temporary.c_str());
        return fail(Error::from_errno(temporary.string(), code));
    };
    // The umask can remove bits from the mode given to open; fchmod ignores the umask and makes it
    // exactly 0600.
    if (::fchmod(file.get(), 0600) != 0)
        return failed(errno);
    if (Status written = write_all(file.get(), bytes); !written)
        return failed(written.error().os_code());
    // Closed by hand to see a delayed write error. release() comes first so that the Fd destructor
    // does not close the same number a second time.
    if (::close(file.release()) != 0) {
        int code = errno;
        ::unlink(temporary.c_str());
        return fail(Error::from_errno(temporary.string(), code));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int code = errno;
        ::unlink(temporary.c_str());
        return fail(Error::from_errno(path.string(), code));
    }
    return ok();
}

// A missing file is an error here; remove_file_if_present accepts it.
Status remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0)
        return fail(Error::from_errno(path.string()));
    return ok();
}

// Fails with EEXIST if the name is taken, where create_new_file returns false. The error carries
// no path, so the caller has to add one.
Status create_empty_file(const std::filesystem::path& path, unsigned mode) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return fail(Error::os());
    ::close(fd);
    return ok();
}

// An existing folder is an error here, unlike in create_dir_if_missing. The parent must exist.
Status create_directory(const std::filesystem::path& path, unsigned mode) {
    if (::mkdir(path.c_str(), mode) != 0)
        return fail(Error::os());
    return ok();
}

namespace {

// Chooses the wording of a read error: name_the_path wins and gives the path alone, name_the_step
// adds for example "cannot read" and the path, and with neither set only the system error remains.
// Callers pass the code they saved, as building strings could change errno.
Error step_error(const std::filesystem::path& path, const FileReadOptions& options,
                 const char* step, int code) {
    if (options.name_the_path)
        return Error::from_errno(path.string(), code);
    Error error = Error::os(code);
    if (!options.name_the_step)
        return error;
    return std::move(error).context(std::string(step) + " " + path.string());
}

// Pieces of this size keep the read buffer in cache and a piece's copy cheap.
constexpr std::size_t piece = 256 * 1024;

// One read of up to `length` bytes into `out`, at `offset` when given (the file position stays)
// or at the file position; retried when a signal interrupts it. 0 at the end of the file.
Result<std::size_t> read_once(const Fd& fd, std::optional<std::uint64_t> offset, char* out,
                              std::size_t length, const std::filesystem::path& path,
                              const FileReadOptions& options) {
    for (;;) {
        ssize_t n = offset ? ::pread(fd.get(), out, length, static_cast<off_t>(*offset))
                           : ::read(fd.get(), out, length);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        int code = errno;
        if (code != EINTR)
            return fail(step_error(path, options, "cannot read", code));
    }
}

// The read behind both forms; `*size` receives the size fstat gave before the sink sees a byte.
Result<FileRead> read_pieces(const std::filesystem::path& path, const FileReadOptions& options,
                             const std::function<void(std::string_view)>& sink,
                             std::uint64_t* size_out) {
    // An outcome other than Read, such as Absent or NotRegular, is passed on as a value rather
    // than an error, and the sink is not called.
    CheckedFile file = TRY(open_for_reading(path, options));
    if (file.kind != FileRead::Read)
        return FileRead{file.kind, {}, file.size};
    *size_out = file.size;

    // A file of known size needs no more than itself and a byte to meet its end: a whole piece
    // for every small file read (HEAD, a ref) is mapped, cleared and unmapped each time. One
    // that fills it has grown since, and takes whole pieces from then on.
    std::size_t capacity =
        file.size > 0 ? static_cast<std::size_t>(std::min<std::uint64_t>(piece, file.size + 1))
                      : piece;
    std::unique_ptr<char[]> buffer(new char[capacity]);
    std::uint64_t total = 0;
    // Take a file of 41 bytes: the buffer has 42, the first read returns 41 and the second 0,
    // which ends the loop. Had the file grown, the 42nd byte would fill the buffer and switch it
    // to whole pieces. Reading also stops once prefix_bytes have been delivered.
    while (total < options.prefix_bytes) {
        std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(capacity, options.prefix_bytes - total));
        std::size_t n = TRY(read_once(file.fd, std::nullopt, buffer.get(), want, path, options));
        if (n == 0)
            break;
        total += n;
        // Catches files whose size was unknown or that grew after fstat. The piece that crosses
        // the limit is not passed on, but the sink has already seen the ones before it.
        if (total > options.max_bytes)
            return FileRead{FileRead::TooLarge, {}, total};
        sink(std::string_view(buffer.get(), n));
        if (n == capacity && capacity < piece) {
            capacity = piece;
            buffer.reset(new char[capacity]);
        }
    }
    return FileRead{FileRead::Read, {}, 0};
}

} // namespace

// Opens first and then examines the descriptor, so the checks apply to the very file that will be
// read even if the path is changed meanwhile. The Fd is filled only for the outcome Read.
Result<CheckedFile> open_for_reading(const std::filesystem::path& path,
                                     const FileReadOptions& options) {
    int flags = O_RDONLY | O_CLOEXEC;
    // Without O_NONBLOCK, opening a FIFO would wait for a writer; O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    if (options.non_blocking)
        flags |= O_NOCTTY | O_NONBLOCK;
    // Refuses a link only as the last component; links among the parent folders are still
    // followed.
    if (!options.follow_links)
        flags |= O_NOFOLLOW;
    Fd fd(::open(path.c_str(), flags));
    if (!fd) {
        int code = errno;
        if (options.absent_is_outcome &&
            (code == ENOENT || code == ENOTDIR || code == EISDIR || code == ENXIO))
            return CheckedFile{FileRead::Absent, {}, 0};
        return fail(step_error(path, options, "cannot open", code));
    }

    struct stat st {};
    bool examined = ::fstat(fd.get(), &st) == 0;
    if (options.regular_only) {
        if (!examined)
            return fail(step_error(path, options, "cannot examine", errno));
        if (!S_ISREG(st.st_mode))
            return CheckedFile{FileRead::NotRegular, {}, 0};
    }
    // Only a regular file has a size worth using. Pipes, devices and files that report 0, as many
    // under /proc do, count as unknown size 0, and read_pieces applies the limit while it reads.
    std::uint64_t size = examined && S_ISREG(st.st_mode) && st.st_size > 0
                             ? static_cast<std::uint64_t>(st.st_size)
                             : 0;
    if (size > options.max_bytes)
        return CheckedFile{FileRead::TooLarge, {}, size};
    return CheckedFile{FileRead::Read, std::move(fd), size};
}

// Fills `out` completely unless the file ends first, since one pread may return less than asked
// for. A result below out.size() therefore means the end was reached. The descriptor's file
// position does not move.
Result<std::size_t> read_into(const Fd& fd, std::uint64_t offset, std::span<char> out,
                              const std::filesystem::path& path, const FileReadOptions& options) {
    std::size_t done = 0;
    while (done < out.size()) {
        std::size_t n =
            TRY(read_once(fd, offset + done, out.data() + done, out.size() - done, path, options));
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

// Hands `length` bytes from `offset` to the sink in pieces: 600 KiB arrive as 256, 256 and 88 KiB.
// Returns the number delivered, which is smaller when the file ends early.
Result<std::uint64_t> read_at(const Fd& fd, std::uint64_t offset, std::uint64_t length,
                              const std::filesystem::path& path, const FileReadOptions& options,
                              const std::function<void(std::string_view)>& sink) {
    std::unique_ptr<char[]> buffer(new char[piece]);
    std::uint64_t done = 0;
    while (done < length) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, length - done));
        std::size_t n =
            TRY(read_into(fd, offset + done, std::span(buffer.get(), want), path, options));
        if (n == 0)
            break;
        done += n;
        sink(std::string_view(buffer.get(), n));
        // read_into comes up short only at the end of the file, so another read is unnecessary.
        if (n < want)
            break;
    }
    return done;
}

Result<FileRead> read_file(const std::filesystem::path& path, const FileReadOptions& options,
                           const std::function<void(std::string_view)>& sink) {
    std::uint64_t size = 0;
    return read_pieces(path, options, sink, &size);
}

// Gathers the pieces into one string. When the outcome is TooLarge found during reading, `bytes`
// holds the pieces before the limit, so callers must look at the kind first.
Result<FileRead> read_file(const std::filesystem::path& path, const FileReadOptions& options) {
    std::string bytes;
    std::uint64_t size = 0;
    // `size` is captured by reference and set by read_pieces before the first piece arrives, so
    // the string is reserved once. The reservation stays bounded because open_for_reading has
    // already refused sizes above max_bytes.
    FileRead read = TRY(read_pieces(
        path, options,
        [&](std::string_view piece) {
            if (bytes.capacity() < size)
                bytes.reserve(static_cast<std::size_t>(size));
            bytes += piece;
        },
        &size));
    read.bytes = std::move(bytes);
    return read;
}

namespace {

// O_NOFOLLOW makes the open fail when the last component is a symbolic link. Nothing is created.
Result<Fd> open_nofollow(const std::filesystem::path& path, int access) {
    Fd file(::open(path.c_str(), access | O_CLOEXEC | O_NOFOLLOW));
    if (!file)
        return fail(Error::os());
    return file;
}

} // namespace

Result<Fd> open_file(const std::filesystem::path& path, const OpenOptions& options) {
    int flags = O_CLOEXEC;
    switch (options.access) {
    case OpenOptions::Access::Read:
        flags |= O_RDONLY;
        break;
    case OpenOptions::Access::Write:
        flags |= O_WRONLY;
        break;
    case OpenOptions::Access::ReadWrite:
        flags |= O_RDWR;
        break;
    }
    // `exclusive` counts only together with `create`; alone it is ignored.
    if (options.create)
        flags |= O_CREAT | (options.exclusive ? O_EXCL : 0);
    if (options.truncate)
        flags |= O_TRUNC;
    if (options.append)
        flags |= O_APPEND;
    if (!options.follow_links)
        flags |= O_NOFOLLOW;
    if (options.directory)
        flags |= O_DIRECTORY;
    // The mode matters only when the call creates the file, and the umask is applied to it.
    Fd fd(::open(path.c_str(), flags, options.mode));
    if (!fd)
        return fail(Error::os());
    return fd;
}

// Makes one successful write, which may take fewer bytes than given; the caller must go on from
// the returned count. write_all is the form that loops to the end.
Result<std::size_t> write_some(int fd, std::string_view bytes) {
    for (;;) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return fail(Error::os());
    }
}

// Retries when a signal interrupts the flush, as truncate_file does for its own call.
Status sync_file(int fd) {
    while (::fsync(fd) != 0)
        if (errno != EINTR)
            return fail(Error::os());
    return ok();
}

Status truncate_file(int fd, std::uint64_t size) {
    while (::ftruncate(fd, static_cast<off_t>(size)) != 0)
        if (errno != EINTR)
            return fail(Error::os());
    return ok();
}

// Replaces the content in place, so the inode and any lock on the descriptor stay. The descriptor
// must be seekable and not in append mode, where writes go to the end whatever lseek set.
Status overwrite_file(int fd, std::string_view bytes) {
    if (::lseek(fd, 0, SEEK_SET) < 0)
        return fail(Error::os());
    TRY(write_all(fd, bytes));
    // Cuts off what is left of a longer old content: 4 bytes written over 10 leave 6 old ones
    // behind until this. An interruption before this point can leave new and old bytes side by
    // side.
    TRY(truncate_file(fd, bytes.size()));
    return sync_file(fd);
}

// The umask does not apply here, unlike to a mode given when a file is created.
Status set_permissions(int fd, unsigned mode) {
    if (::fchmod(fd, mode) != 0)
        return fail(Error::os());
    return ok();
}

// access() tests with the real user and group IDs, not the effective ones, and the answer can be
// outdated by the time the file is opened.
Status check_readable(const std::filesystem::path& path) {
    if (::access(path.c_str(), R_OK) != 0)
        return fail(Error::os());
    return ok();
}

// mkdtemp replaces the six X in the string itself, so `pattern` holds the final name afterwards.
// The folder is created with mode 0700; `prefix` may include a parent, which must exist.
Result<std::filesystem::path> create_unique_dir(std::string_view prefix) {
    std::string pattern = std::string(prefix) + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail(Error::os());
    return std::filesystem::path(std::move(pattern));
}

Result<Fd> open_read_only_nofollow(const std::filesystem::path& path) {
    return open_nofollow(path, O_RDONLY);
}

Result<Fd> open_write_only_nofollow(const std::filesystem::path& path) {
    return open_nofollow(path, O_WRONLY);
}

// Reads the flags first and adds one bit, so other descriptor flags are kept.
Status set_close_on_exec(int fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0)
        return fail(Error::os());
    return ok();
}

// pipe2 sets close-on-exec as the pipe is made, leaving no moment in which another thread could
// fork and exec with the ends open. The first end reads, the second writes.
Result<Pipe> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return fail(Error::os());
    return Pipe{Fd(ends[0]), Fd(ends[1])};
}

// Blocks without a time limit until a descriptor is ready, and answers in the order of `fds`. The
// list must not be empty, or nothing could ever end the wait.
Result<std::vector<bool>> wait_readable(std::span<const int> fds) {
    std::vector<pollfd> entries;
    for (int fd : fds)
        entries.push_back({fd, POLLIN, 0});
    while (::poll(entries.data(), entries.size(), -1) < 0)
        if (errno != EINTR)
            return fail(Error::os());
    std::vector<bool> ready;
    // Any event counts, not only POLLIN: a hang-up or an error is reported even if not asked for,
    // and the reader has to wake to see the end of the stream.
    for (const auto& entry : entries)
        ready.push_back(entry.revents != 0);
    return ready;
}

namespace {

// Shared by the three status functions, which differ only in how they find the file. For sockets,
// FIFOs and devices the type keeps its initial value.
FileStatus status_of(const struct stat& info) {
    FileStatus status;
    if (S_ISREG(info.st_mode))
        status.type = FileStatus::Type::Regular;
    else if (S_ISDIR(info.st_mode))
        status.type = FileStatus::Type::Directory;
    else if (S_ISLNK(info.st_mode))
        status.type = FileStatus::Type::Symlink;
    status.size = static_cast<std::uint64_t>(info.st_size);
    status.owner = info.st_uid;
    // Drops the file type bits and keeps the permissions with set-user-ID, set-group-ID and
    // sticky: a regular file's 0100644 becomes 0644.
    status.permissions = info.st_mode & 07777;
    status.device = info.st_dev;
    status.inode = info.st_ino;
    status.modified = info.st_mtim;
    status.changed = info.st_ctim;
    status.links = info.st_nlink;
    return status;
}

} // namespace

Result<FileStatus> file_status(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return fail(Error::os());
    return status_of(info);
}

// Describes a symbolic link itself, where file_status describes what it points to.
Result<FileStatus> link_status(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return fail(Error::os());
    return status_of(info);
}

Result<FileStatus> descriptor_status(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return fail(Error::os());
    return status_of(info);
}

// A failed lookup reads as false, so false does not prove that the path is absent. Links are
// followed.
bool is_directory(const std::filesystem::path& path) {
    auto status = file_status(path);
    return status && status->is_directory();
}

bool is_regular_file(const std::filesystem::path& path) {
    auto status = file_status(path);
    return status && status->is_regular();
}

// Tells whether the path still leads to the open file, for example after another process replaced
// it. Inode numbers are unique only within one device, so both must match; while the descriptor is
// open its inode cannot be reused.
bool same_file(int fd, const std::filesystem::path& path) {
    auto held = descriptor_status(fd);
    if (!held)
        return false;
    auto named = file_status(path);
    return named && held->device == named->device && held->inode == named->inode;
}

Result<std::filesystem::path> real_path(const std::filesystem::path& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return fail(Error::os());
    std::filesystem::path result(resolved);
    std::free(resolved);
    return result;
}

namespace {

// The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
// modification time.
Status set_times(int fd, const timespec& modified) {
    timespec times[2] = {{0, UTIME_OMIT}, modified};
    if (::futimens(fd, times) != 0)
        return fail(Error::os());
    return ok();
}

} // namespace

Status set_modified_time(int fd, const timespec& time) {
    return set_times(fd, time);
}

Status set_modified_now(int fd) {
    // UTIME_NOW in the nanosecond field makes the kernel take its own clock, and the seconds are
    // ignored.
    return set_times(fd, {0, UTIME_NOW});
}

namespace {

// The layout of a getdents64 record: inode (8 bytes), offset (8), record length (2), type (1),
// then the NUL-terminated name.
constexpr std::size_t RECORD_LENGTH_AT = 16;
// The offsets add up from the field sizes: 8 + 8 = 16, then 2 more give 18, and 1 more gives 19.
constexpr std::size_t TYPE_AT = 18;
constexpr std::size_t NAME_AT = 19;

// Used when the file system does not give the type in the directory record. The mode must come
// from a call that does not follow links, or Symlink could not occur.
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

// Moves only the entries; the names stay where they are, so the offsets remain valid and `base`
// holds for the whole sort.
void DirListing::sort_by_name() {
    const char* base = names.data();
    std::sort(entries.begin(), entries.end(), [base](const DirEntry& a, const DirEntry& b) {
        // Names are NUL-terminated and hold no NUL, so strcmp orders them as unsigned bytes.
        return std::strcmp(base + a.name_offset, base + b.name_offset) < 0;
    });
}

// Both go together, because the entries are offsets into `names`.
void DirListing::clear() {
    entries.clear();
    names.clear();
}

// `name` is looked up relative to the open folder, so renaming a parent during a walk does not
// lead elsewhere. A symbolic link is refused even if it points to a folder.
Result<Fd> open_directory_at(int dir_fd, const char* name) {
    Fd fd(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return fail(Error::os());
    return fd;
}

// Reads from the descriptor's current position to the end, so listing the same descriptor again
// needs a rewind first. Entries come in the order of the file system until sort_by_name; after an
// error `out` may hold part of them.
Status list_directory(int fd, DirListing& out) {
    out.clear();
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
            // Copied out byte by byte instead of read through a cast pointer, which avoids
            // alignment and aliasing trouble.
            std::memcpy(&record_length, record + RECORD_LENGTH_AT, sizeof record_length);
            // Advances before any `continue` below; otherwise a skipped entry would be looked at
            // forever.
            at += record_length;
            const char* name = record + NAME_AT;
            // Skips exactly "." and ".."; names such as ".git" or "..x" are kept.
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
            // Some file systems leave the type out, so it costs a stat per entry. If that fails,
            // for example because the file has just been deleted, the entry is left out and the
            // listing goes on.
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
            // The offset is taken before the name is appended with its NUL: "a" and then "bc" get
            // offsets 0 and 2, lengths 1 and 2. Offsets are used because the string may move as it
            // grows.
            out.entries.push_back({static_cast<std::uint32_t>(out.names.size()),
                                   static_cast<std::uint32_t>(length), type});
            out.names.append(name, length + 1);
        }
    }
    return ok();
}

// Reads a small regular file relative to an open folder, refusing links. Content of exactly
// `limit` bytes is accepted; one byte more gives EFBIG. O_NONBLOCK lets the open of a FIFO return,
// so that the type check can reject it.
Result<std::string> read_file_at(int dir_fd, const char* name, std::size_t limit) {
    Fd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return fail(Error::os());
    struct stat status;
    if (::fstat(fd.get(), &status) != 0)
        return fail(Error::os());
    // A FIFO or device under an ignore file's name must not block or flood the walk.
    if (!S_ISREG(status.st_mode))
        return fail(Error::os(EINVAL));
    // Read through a buffer on the stack: a walk reads many small ignore files.
    std::string content;
    char buffer[65536];
    // Runs once more at exactly `limit` bytes to tell a file that ends there from a longer one.
    // The content may pass the limit by up to one buffer before the loop stops.
    while (content.size() <= limit) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(Error::os());
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    if (content.size() > limit)
        return fail(Error::os(EFBIG));
    return content;
}

// Does not truncate, so opening the file leaves alone whatever a current holder wrote in it. The
// lock itself is taken by try_lock_exclusive.
Result<Fd> open_lock_file(const std::filesystem::path& path) {
    Fd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock)
        return fail(Error::from_errno(path.string()));
    return lock;
}

// False means someone else holds the lock; other failures are errors. flock ties the lock to the
// open file, so it lasts until the descriptor and its duplicates are closed.
Result<bool> try_lock_exclusive(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    if (errno == EWOULDBLOCK)
        return false;
    return fail(Error::os());
}

namespace {

Error rename_error(const std::filesystem::path& from, const std::filesystem::path& to, int code) {
    return Error::os(code).context("Could not rename " + from.string() + " to " + to.string());
}

} // namespace

// Fails with EEXIST if `to` exists, decided by the kernel in the same step as the move, so no file
// created in between can be overwritten.
Status rename_without_replacing(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
    // c_str() would end at the first NUL, and the system call would then act on a different,
    // shorter path.
    if (from.native().find('\0') != std::string::npos ||
        to.native().find('\0') != std::string::npos)
        return fail("Could not rename " + from.string() + ": the path holds a NUL byte");
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return ok();
    int code = errno;
    if (code != EINVAL && code != ENOSYS)
        return fail(rename_error(from, to, code));

    // File systems without the exclusive rename: a hard link cannot replace either, and for
    // anything but a directory link + unlink is the same move.
    return move_by_link(from, to);
}

// Both names exist for a moment between the link and the unlink. Directories are refused because
// they cannot be hard-linked, and both paths must be on one file system.
Status move_by_link(const std::filesystem::path& from, const std::filesystem::path& to) {
    struct stat info;
    if (::lstat(from.c_str(), &info) != 0)
        return fail(rename_error(from, to, errno));
    if (S_ISDIR(info.st_mode))
        return fail(rename_error(from, to, EISDIR));
    if (::link(from.c_str(), to.c_str()) != 0)
        return fail(rename_error(from, to, errno));
    // If the old name cannot be removed, the new one is taken back so the file is not left under
    // two names. The code is saved first, since the second unlink may change errno.
    if (::unlink(from.c_str()) != 0) {
        int unlink_code = errno;
        ::unlink(to.c_str());
        return fail(rename_error(from, to, unlink_code));
    }
    return ok();
}

Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return fail(Error::os());
    return ok();
}

// Swaps the two names in a single step, so neither is missing at any time. Both must exist, on the
// same file system.
Status exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a.native().find('\0') != std::string::npos || b.native().find('\0') != std::string::npos)
        return fail("path contains a NUL byte");
    if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
        return fail(Error::os(errno));
    return ok();
}

// Creates missing parents first by calling itself: for x/y/z with only x present, it makes x/y and
// then x/y/z. Folders that already exist keep their permissions; an empty path succeeds at once.
Status create_private_dirs(const std::filesystem::path& dir) {
    std::error_code error;
    if (dir.empty() || std::filesystem::is_directory(dir, error))
        return ok();
    std::filesystem::path parent = dir.parent_path();
    // A root is its own parent, and a relative path ends in an empty one; either stops the
    // recursion.
    if (!parent.empty() && parent != dir)
        TRY(create_private_dirs(parent));
    // Another process may have created the folder since the check above, so EEXIST counts as
    // success.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(Error::from_errno("Could not create " + dir.string()));
    return ok();
}

// Checks the last folder as well as creating it. lstat shows a symbolic link as a link, so one is
// refused even if it points to a folder of this user.
Status ensure_private_dir(const std::filesystem::path& dir) {
    TRY(create_private_dirs(dir));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return fail(Error::from_errno("Could not examine " + dir.string()));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return fail(dir.string() + " is not a folder of this user");
    // Only access for group and others matters: 0755 & 077 is 055 and leads to the chmod, while
    // 0700 gives 0 and is left alone.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return fail(Error::from_errno("Could not make " + dir.string() + " private"));
    return ok();
}

// Repeats until nothing is left, as one write may take only part. With empty input it succeeds
// without a system call. After an error, part of the bytes may already be written.
Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        // Nothing written for a non-empty request would repeat forever.
        if (written <= 0)
            return fail(Error::os(written < 0 ? errno : EIO));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return ok();
}

// Flushes the folder's own entries: syncing a file saves its content, but a new or renamed name in
// the folder needs this too.
Status sync_dir(const std::filesystem::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail(Error::from_errno("Could not open " + dir.string()));
    int result = ::fsync(fd);
    // Saved before close can change it; it has meaning only when `result` is not 0.
    int code = errno;
    ::close(fd);
    // Some file systems cannot sync a folder; there is nothing more to do on them.
    if (result != 0 && code != EINVAL && code != EROFS)
        return fail(Error::from_errno("Could not flush " + dir.string(), code));
    return ok();
}

// mkostemps needs the suffix length to find the six X in front of it, and replaces them in `name`,
// which then holds the real path.
Result<UniqueFile> create_unique_file(std::string_view prefix, std::string_view suffix) {
    std::string name = std::string(prefix) + "XXXXXX" + std::string(suffix);
    int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0)
        return fail(Error::os());
    return UniqueFile{std::filesystem::path(std::move(name)), Fd(fd)};
}

// Takes the descriptor over and closes it on success and failure alike, so the caller cannot use
// it afterwards. The first error is the one returned.
Status write_sync_close(Fd fd, std::string_view bytes) {
    Status written = write_all(fd.get(), bytes);
    if (written && ::fsync(fd.get()) != 0)
        written = fail(Error::os());
    if (::close(fd.release()) != 0 && written)
        written = fail(Error::os());
    return written;
}

// An existing folder keeps its mode. Only the last component is created.
Status create_dir_if_missing(const std::filesystem::path& dir, unsigned mode) {
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST)
        return fail(Error::from_errno(dir.string()));
    return ok();
}

// A relative or empty TMPDIR is ignored, since it would depend on the current folder.
std::filesystem::path temp_directory() {
    auto dir = env_var("TMPDIR");
    if (dir && dir->starts_with('/'))
        return *dir;
    return "/tmp";
}

// An empty `parent` means the system's temporary folder. `prefix` should be relative, because
// joining an absolute path discards the base.
Result<TempDir> TempDir::create(std::string_view prefix, const std::filesystem::path& parent) {
    std::filesystem::path base = parent.empty() ? temp_directory() : parent;
    return TempDir(TRY(create_unique_dir((base / prefix).string())));
}

// A moved-from path has no guaranteed value, so it is cleared; otherwise the other object's
// destructor might delete the folder now owned here.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        // The folder owned so far is deleted before its path is overwritten, as nothing would
        // remember it afterwards.
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

TempDir::~TempDir() {
    remove();
}

// An empty path means that nothing is owned. Errors are ignored because the destructor has no way
// to report them, and the path is cleared even then, so removal is tried once.
void TempDir::remove() {
    if (path_.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

namespace {

// Local time without a zone. The text takes 19 characters and a NUL, well within the buffer.
std::string deletion_date() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

Status trash_one(const std::filesystem::path& trash, const std::filesystem::path& given) {
    // The folder is made canonical but not the last component: a symbolic link goes to the
    // Trash itself, never the file it points to.
    std::filesystem::path absolute = std::filesystem::absolute(given).lexically_normal();
    // A trailing slash leaves an empty last component: "/a/dir/" becomes "/a/dir". For "/" the
    // name stays empty and is refused below.
    if (!absolute.has_filename())
        absolute = absolute.parent_path();
    std::string base = absolute.filename().string();
    if (base.empty() || base == "." || base == "..")
        return fail("Could not move " + given.string() + " to the Trash: it is not a file");
    std::error_code error;
    std::filesystem::path folder = std::filesystem::canonical(absolute.parent_path(), error);
    struct stat existing;
    // Checks that the file exists before any record is written. lstat accepts a link whose target
    // is missing.
    if (!error && ::lstat((folder / base).c_str(), &existing) != 0)
        error = std::error_code(errno, std::generic_category());
    if (error)
        return fail(
            Error::os(error.value()).context("Could not move " + given.string() + " to the Trash"));
    std::filesystem::path path = folder / base;

    std::string info = "[Trash Info]\nPath=" + percent_encode(path.string(), "/") +
                       "\nDeletionDate=" + deletion_date() + "\n";
    // The info file is created exclusively first: it reserves the name in files/.
    for (int attempt = 1; attempt < 10000; ++attempt) {
        // For report.txt the names tried are report.txt, report.txt.2, report.txt.3 and so on, the
        // last ending in .9999.
        std::string name = attempt == 1 ? base : base + "." + std::to_string(attempt);
        std::filesystem::path info_path = trash / "info" / (name + ".trashinfo");
        std::filesystem::path target = trash / "files" / name;
        int fd = ::open(info_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return fail(Error::from_errno("Could not write " + info_path.string()));
        }
        Status written = write_all(fd, info);
        if (::close(fd) != 0 && written)
            written = fail(Error::os());
        if (!written) {
            ::unlink(info_path.c_str());
            return fail(
                std::move(written.error()).context("Could not write " + info_path.string()));
        }
        // The record exists already at this point, so each failure below must remove it, or the
        // Trash would list a file it does not hold.
        Status moved = rename_without_replacing(path, target);
        if (moved)
            return ok();
        ::unlink(info_path.c_str());
        // Taken from the error object, since the unlink above may have changed errno.
        int code = moved.error().os_code();
        if (code == EEXIST)
            continue; // a stray file without a record holds the name
        // A rename cannot cross file systems, and nothing is copied instead: the file stays where
        // it was.
        if (code == EXDEV)
            return fail("Could not move " + path.string() +
                        " to the Trash: it is on another file system than " + trash.string());
        return fail(
            std::move(moved.error()).context("Could not move " + path.string() + " to the Trash"));
    }
    return fail("Could not move " + path.string() + " to the Trash: no free name in " +
                trash.string());
}

} // namespace

// Only works out the path, preferring XDG_DATA_HOME to the home folder; move_to_trash creates the
// folders.
Result<std::filesystem::path> trash_dir() {
    if (auto data = xdg_dir("XDG_DATA_HOME"))
        return *data / "Trash";
    if (auto home = home_dir())
        return *home / ".local" / "share" / "Trash";
    return fail("Could not find the Trash: no home directory is known");
}

// Handles the paths in order and stops at the first failure; those moved before it stay in the
// Trash.
Status move_to_trash(const std::vector<std::filesystem::path>& paths) {
    std::filesystem::path trash = TRY(trash_dir());
    TRY(create_private_dirs(trash / "files"));
    TRY(create_private_dirs(trash / "info"));
    for (const auto& path : paths)
        TRY(trash_one(trash, path));
    return ok();
}

} // namespace kiv::sys
