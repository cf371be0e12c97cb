#include "sys/save_file.h"

#include "base/hash.h"
#include "base/hex.h"
#include "base/strings.h"
#include "sys/files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace kiv::sys {

namespace fs = std::filesystem;

namespace {

fs::path folder_of(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// A hidden name beside `target` that is free now: ".name.kiv-<kind>-XXXXXX".
Result<fs::path> name_beside(const fs::path& target, std::string_view kind) {
    return folder_of(target) / ("." + target.filename().string() + ".kiv-" + std::string(kind) +
                                "-" + TRY(random_name_part()));
}

// Creates a new file of that form; `mode` is subject to the umask.
Result<std::pair<fs::path, Fd>> create_beside(const fs::path& target, std::string_view kind,
                                              mode_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path name = TRY(name_beside(target, kind));
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
            return std::pair{std::move(name), Fd(fd)};
        if (errno != EEXIST)
            return fail(Error::os());
    }
    return fail(Error::os(EEXIST));
}

// Removes a file of ours unless it was handed on.
struct Leftover {
    fs::path path;
    ~Leftover() {
        if (!path.empty())
            (void)::unlink(path.c_str());
    }
};

Result<std::vector<std::string>> xattr_names(const fs::path* path, int fd) {
    for (;;) {
        ssize_t size = path ? ::listxattr(path->c_str(), nullptr, 0) : ::flistxattr(fd, nullptr, 0);
        if (size < 0 && errno == ENOTSUP)
            return std::vector<std::string>{};
        if (size < 0)
            return fail(Error::os());
        std::string list(static_cast<std::size_t>(size), '\0');
        ssize_t got = path ? ::listxattr(path->c_str(), list.data(), list.size())
                           : ::flistxattr(fd, list.data(), list.size());
        if (got < 0 && errno == ERANGE)
            continue; // grew meanwhile
        if (got < 0)
            return fail(Error::os());
        std::vector<std::string> names;
        for (std::string_view name : split_fields(
                 std::string_view(list).substr(0, std::size_t(got)), '\0', EmptyFields::drop))
            names.emplace_back(name);
        return names;
    }
}

Result<std::string> xattr_value(const fs::path* path, int fd, const std::string& name) {
    for (;;) {
        ssize_t size = path ? ::getxattr(path->c_str(), name.c_str(), nullptr, 0)
                            : ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0)
            return fail(Error::os());
        std::string value(static_cast<std::size_t>(size), '\0');
        ssize_t got = path ? ::getxattr(path->c_str(), name.c_str(), value.data(), value.size())
                           : ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got < 0 && errno == ERANGE)
            continue;
        if (got < 0)
            return fail(Error::os());
        value.resize(static_cast<std::size_t>(got));
        return value;
    }
}

// Gives the replacement `fd` the owner, group, permission bits and extended attributes of
// `target`; false when one of them cannot be carried over.
bool carry_over(int fd, const fs::path& target, const struct stat& old) {
    struct stat mine {};
    if (::fstat(fd, &mine) != 0)
        return false;
    if (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) {
        uid_t uid = mine.st_uid == old.st_uid ? static_cast<uid_t>(-1) : old.st_uid;
        gid_t gid = mine.st_gid == old.st_gid ? static_cast<gid_t>(-1) : old.st_gid;
        if (::fchown(fd, uid, gid) != 0)
            return false;
    }
    // After the owner: a change of owner clears the set-id bits.
    if (::fchmod(fd, old.st_mode & 07777) != 0)
        return false;

    auto wanted = xattr_names(&target, -1);
    auto present = xattr_names(nullptr, fd);
    if (!wanted || !present)
        return false;
    for (const std::string& name : *present) {
        if (std::find(wanted->begin(), wanted->end(), name) == wanted->end() &&
            ::fremovexattr(fd, name.c_str()) != 0)
            return false;
    }
    for (const std::string& name : *wanted) {
        auto value = xattr_value(&target, -1, name);
        if (!value)
            return false;
        if (auto mine_value = xattr_value(nullptr, fd, name); mine_value && *mine_value == *value)
            continue;
        if (::fsetxattr(fd, name.c_str(), value->data(), value->size(), 0) != 0)
            return false;
    }
    return true;
}

enum class Replaced { Done, NotPossible };

// Writes `bytes` to a new file in the folder of `target` and renames it over `target`.
// NotPossible (nothing changed on disk) when the folder takes no new file of this user, or the
// old file's owner or attributes cannot be given to the new one.
Result<Replaced> replace(const fs::path& target, const struct stat* old, std::string_view bytes,
                         bool unnamed) {
    fs::path folder = folder_of(target);
    // A replacement is private until it carries the old file's permissions.
    mode_t mode = old ? 0600 : 0666;
    Leftover named;
    Fd fd;
    if (unnamed) {
        // Unnamed until it is complete: a crash while writing leaves nothing behind.
        fd.reset(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (!fd) {
            if (errno == EACCES || errno == EPERM || errno == EROFS)
                return Replaced::NotPossible;
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
                return fail(Error::os());
            unnamed = false;
        }
    }
    if (!unnamed) {
        auto created = create_beside(target, "tmp", mode);
        if (!created) {
            int code = created.error().os_code();
            if (code == EACCES || code == EPERM || code == EROFS)
                return Replaced::NotPossible;
            return fail(std::move(created.error()));
        }
        named.path = std::move(created->first);
        fd = std::move(created->second);
    }
    if (old && !carry_over(fd.get(), target, *old))
        return Replaced::NotPossible;
    TRY(write_all(fd.get(), bytes));
    if (::fsync(fd.get()) != 0)
        return fail(Error::os());
    if (unnamed) {
        std::string self = "/proc/self/fd/" + std::to_string(fd.get());
        for (int attempt = 0; attempt < 100 && named.path.empty(); ++attempt) {
            fs::path name = TRY(name_beside(target, "tmp"));
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                named.path = std::move(name);
            else if (errno == ENOENT && attempt == 0)
                return replace(target, old, bytes, false); // no /proc to name the file by
            else if (errno != EEXIST)
                return fail(Error::os());
        }
        if (named.path.empty())
            return fail(Error::os(EEXIST));
    }
    if (::close(fd.release()) != 0)
        return fail(Error::os());
    if (::rename(named.path.c_str(), target.c_str()) != 0) {
        // A sticky folder or an attribute of the old file can forbid replacing it.
        if (errno == EPERM || errno == EACCES)
            return Replaced::NotPossible;
        return fail(Error::os());
    }
    named.path.clear();
    if (Status synced = sync_dir(folder); !synced)
        return fail(Error::os(synced.error().os_code()));
    return Replaced::Done;
}

// The record of the copy an in-place save keeps of `target`: which file it protects, and the
// copy's identity, length and digest, so that nothing but that complete copy is ever offered.
struct CopyRecord {
    fs::path target;
    std::uint64_t target_device = 0, target_inode = 0;
    std::string copy_name;
    std::uint64_t copy_device = 0, copy_inode = 0;
    std::uint64_t length = 0;
    std::string sha256;
    // Earlier versions kept the copy beside the file, where a repository picked it up; it now
    // lives in the records' private folder.
    bool beside = false;
};

constexpr std::string_view RECORD_HEADER_BESIDE = "kiv save copy 1";
constexpr std::string_view RECORD_HEADER = "kiv save copy 2";
// A record is a few lines; anything larger was not written by a save.
constexpr std::size_t RECORD_LIMIT = 64 * 1024;

// Two 64-bit FNV-1a hashes of `bytes` with different offsets, as 32 hexadecimal digits.
std::string name_hash(std::string_view bytes) {
    std::string raw;
    for (std::uint64_t h : {fnv1a(bytes), fnv1a(bytes, 0x84222325cbf29ce4ull)})
        for (int shift = 56; shift >= 0; shift -= 8)
            raw += static_cast<char>((h >> shift) & 0xff);
    return to_hex(raw);
}

// One record per file, named by a hash of the file's path (the record holds the path itself).
// Not a digest of the crypto library: finding no record must not need it, since files are looked
// up on a thread that may still run while the process exits and the library is torn down.
fs::path record_path(const fs::path& records, const fs::path& target) {
    return records / ("save-copy-" + name_hash(target.native()) + ".record");
}

// What every file of the saves of `target` in `records` is named after: its record, its copy,
// and the temporary names they had while they were written.
std::string records_stem(const fs::path& target) {
    return "save-copy-" + name_hash(target.native()) + ".";
}

std::string record_text(const CopyRecord& r) {
    return std::string(r.beside ? RECORD_HEADER_BESIDE : RECORD_HEADER) + "\ntarget " +
           to_hex(r.target.native()) + "\nfile " + std::to_string(r.target_device) + " " +
           std::to_string(r.target_inode) + "\ncopy " + to_hex(r.copy_name) + " " +
           std::to_string(r.copy_device) + " " + std::to_string(r.copy_inode) + "\nlength " +
           std::to_string(r.length) + "\nsha256 " + r.sha256 + "\n";
}

std::optional<CopyRecord> parse_record(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt;
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    if (lines.size() != 6 || (lines[0] != RECORD_HEADER && lines[0] != RECORD_HEADER_BESIDE))
        return std::nullopt;
    auto fields = [](std::string_view line, std::string_view key) {
        std::vector<std::string> out;
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ' ')
            return out;
        line.remove_prefix(key.size() + 1);
        std::size_t at = 0;
        while (at <= line.size()) {
            std::size_t end = line.find(' ', at);
            if (end == std::string_view::npos)
                end = line.size();
            out.emplace_back(line.substr(at, end - at));
            at = end + 1;
        }
        return out;
    };
    auto number = [](const std::string& t) -> std::optional<std::uint64_t> {
        if (t.empty() || t.size() > 20 || !std::all_of(t.begin(), t.end(), ::isdigit))
            return std::nullopt;
        return std::stoull(t);
    };
    auto target = fields(lines[1], "target");
    auto file = fields(lines[2], "file");
    auto copy = fields(lines[3], "copy");
    auto length = fields(lines[4], "length");
    auto digest = fields(lines[5], "sha256");
    if (target.size() != 1 || file.size() != 2 || copy.size() != 3 || length.size() != 1 ||
        digest.size() != 1 || digest[0].size() != 64 || !from_hex(digest[0]))
        return std::nullopt;
    auto target_path = from_hex(target[0]);
    auto copy_name = from_hex(copy[0]);
    auto target_device = number(file[0]), target_inode = number(file[1]);
    auto copy_device = number(copy[1]), copy_inode = number(copy[2]);
    auto bytes = number(length[0]);
    if (!target_path || !copy_name || copy_name->empty() ||
        copy_name->find('/') != std::string::npos || !target_device || !target_inode ||
        !copy_device || !copy_inode || !bytes)
        return std::nullopt;
    return CopyRecord{fs::path(*target_path),
                      *target_device,
                      *target_inode,
                      *copy_name,
                      *copy_device,
                      *copy_inode,
                      *bytes,
                      digest[0],
                      lines[0] == RECORD_HEADER_BESIDE};
}

std::optional<CopyRecord> read_record(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        static_cast<std::uint64_t>(st.st_size) > RECORD_LIMIT)
        return std::nullopt;
    std::string text;
    auto read =
        read_at(fd, 0, RECORD_LIMIT + 1, path, {}, [&](std::string_view piece) { text += piece; });
    if (!read || text.size() > RECORD_LIMIT)
        return std::nullopt;
    return parse_record(text);
}

// Writes the record in one step: a crash leaves the old record or the new one.
Status write_record(const fs::path& path, const CopyRecord& record) {
    TRY(create_private_dirs(path.parent_path()));
    UniqueFile temp = TRY(create_unique_file(path.string() + ".", ".tmp"));
    Leftover partial{temp.path};
    TRY(write_sync_close(std::move(temp.fd), record_text(record)));
    if (::rename(partial.path.c_str(), path.c_str()) != 0)
        return fail(Error::os());
    partial.path.clear();
    return sync_dir(path.parent_path());
}

// The copy a record names, read through a descriptor that is checked to be exactly the file the
// save wrote: this user's, one link, its device and inode, its length and then its digest.
std::optional<std::string> read_recorded_copy(const fs::path& folder, const CopyRecord& r,
                                              std::uint64_t max_bytes) {
    if (r.length > max_bytes)
        return std::nullopt;
    fs::path copy = folder / r.copy_name;
    Fd fd(::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_nlink != 1 || st.st_dev != r.copy_device || st.st_ino != r.copy_inode ||
        static_cast<std::uint64_t>(st.st_size) != r.length)
        return std::nullopt;
    std::string bytes;
    auto read =
        read_at(fd, 0, r.length + 1, copy, {}, [&](std::string_view piece) { bytes += piece; });
    if (!read || bytes.size() != r.length || sha256_hex(bytes) != r.sha256)
        return std::nullopt;
    return bytes;
}

// Removes every file of `records` whose name starts with `stem`.
void remove_named_after(const fs::path& records, std::string_view stem) {
    std::vector<fs::path> ours;
    if (DIR* dir = ::opendir(records.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (std::string_view(entry->d_name).starts_with(stem))
                ours.push_back(records / entry->d_name);
        ::closedir(dir);
    }
    for (const fs::path& path : ours)
        (void)::unlink(path.c_str());
}

// The folder holding the copy a record names.
fs::path copy_folder(const CopyRecord& r, const fs::path& records) {
    return r.beside ? folder_of(r.target) : records;
}

// Removes what earlier saves of `target` left: the recorded copy (one kept beside the file by an
// earlier version only when it is still exactly that copy), the record, and the partial copies
// and records of saves cut short before their record was written. The records' folder is
// private, so a name of ours there is ours.
void drop_earlier_copies(const fs::path& records, const fs::path& target) {
    const fs::path record = record_path(records, target);
    if (auto earlier = read_record(record); earlier && earlier->target == target) {
        if (!earlier->beside)
            (void)::unlink((records / earlier->copy_name).c_str());
        else if (read_recorded_copy(folder_of(target), *earlier, earlier->length))
            (void)::unlink((folder_of(target) / earlier->copy_name).c_str());
    }
    remove_named_after(records, records_stem(target));
}

// A complete copy of the new content in the records' folder, written under a temporary name,
// flushed, and only then given the copy's name: a copy under that name is never cut short.
Result<CopyRecord> write_copy(const fs::path& records, const fs::path& target,
                              const struct stat& old, std::string_view bytes) {
    TRY(create_private_dirs(records));
    const std::string stem = (records / records_stem(target)).string();
    UniqueFile created = TRY(create_unique_file(stem + "partial-", ""));
    Leftover partial{created.path};
    struct stat mine {};
    if (::fstat(created.fd.get(), &mine) != 0)
        return fail(Error::os());
    TRY(write_sync_close(std::move(created.fd), bytes));
    fs::path copy_path = stem + "copy";
    if (::rename(partial.path.c_str(), copy_path.c_str()) != 0)
        return fail(Error::os());
    partial.path = copy_path; // until its name is known to be on disk
    TRY(sync_dir(records));
    partial.path.clear();
    return CopyRecord{target,
                      static_cast<std::uint64_t>(old.st_dev),
                      static_cast<std::uint64_t>(old.st_ino),
                      copy_path.filename().string(),
                      static_cast<std::uint64_t>(mine.st_dev),
                      static_cast<std::uint64_t>(mine.st_ino),
                      bytes.size(),
                      sha256_hex(bytes)};
}

// Writes in place, protected by a safety copy while the old bytes are overwritten. A write that
// fails or is cut off leaves the copy and its record, for the next open to offer; one that
// completes removes both. Without a folder for the records, or when the copy cannot be made, the
// write is unprotected.
Status write_in_place_with_copy(const fs::path& target, std::string_view bytes,
                                const std::optional<fs::path>& records) {
    if (!records)
        return write_in_place(target, bytes);
    Result<SafetyCopy> copy = keep_safety_copy(target, bytes, *records);
    TRY(write_in_place(target, bytes));
    if (copy)
        drop_safety_copy(*copy);
    return ok();
}

} // namespace

Result<fs::path> save_target(const fs::path& path) {
    fs::path current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT)
                return current; // a dangling link: its target is created
            return fail(Error::os());
        }
        if (!S_ISLNK(st.st_mode))
            return current;
        std::string link(PATH_MAX, '\0');
        ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
        if (n < 0)
            return fail(Error::os());
        link.resize(static_cast<std::size_t>(n));
        fs::path next(link);
        current = next.is_absolute() ? next : folder_of(current) / next;
    }
    return fail(Error::os(ELOOP));
}

namespace {

Status save_to_target(const fs::path& target, std::string_view bytes,
                      const std::optional<fs::path>& copy_records) {
    struct stat old {};
    bool exists = ::stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT)
        return fail(Error::os());
    if (exists) {
        // Something other than a file, or one that is ours to replace but not to write: what
        // the in-place write says about it stands.
        if (!S_ISREG(old.st_mode) || ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            return write_in_place(target, bytes);
        // Hard links share the inode: only writing into it changes the file for all of them.
        if (old.st_nlink > 1)
            return write_in_place_with_copy(target, bytes, copy_records);
    }
    Replaced replaced = TRY(replace(target, exists ? &old : nullptr, bytes, true));
    if (replaced == Replaced::Done)
        return ok();
    if (!exists)
        return write_in_place(target, bytes);
    return write_in_place_with_copy(target, bytes, copy_records);
}

} // namespace

Status save_file(const fs::path& path, std::string_view bytes,
                 const std::optional<fs::path>& copy_records) {
    fs::path target = TRY(save_target(path));
    TRY(save_to_target(target, bytes, copy_records));
    // The file now holds what was saved: a copy an interrupted save left is of no more use.
    if (copy_records)
        drop_earlier_copies(*copy_records, target);
    return ok();
}

Result<SafetyCopy> keep_safety_copy(const fs::path& path, std::string_view bytes,
                                    const fs::path& copy_records) {
    fs::path target = TRY(save_target(path));
    struct stat old {};
    if (::stat(target.c_str(), &old) != 0)
        return fail(Error::os());
    const fs::path record = record_path(copy_records, target);
    // An earlier copy of this file that was never taken back is superseded by this save.
    drop_earlier_copies(copy_records, target);
    CopyRecord written = TRY(write_copy(copy_records, target, old, bytes));
    if (Status recorded = write_record(record, written); !recorded) {
        (void)::unlink((copy_records / written.copy_name).c_str());
        return fail(std::move(recorded.error()));
    }
    return SafetyCopy{copy_records / written.copy_name, record};
}

void drop_safety_copy(const SafetyCopy& copy) {
    (void)::unlink(copy.path.c_str());
    (void)sync_dir(folder_of(copy.path));
    (void)::unlink(copy.record.c_str());
}

std::optional<LeftCopy> find_left_copy(const fs::path& path, const fs::path& copy_records,
                                       std::uint64_t max_bytes) {
    Result<fs::path> target = save_target(path);
    if (!target)
        return std::nullopt;
    const fs::path record = record_path(copy_records, *target);
    std::optional<CopyRecord> r = read_record(record);
    if (!r || r->target != *target)
        return std::nullopt;
    // The record belongs to the file as it was saved; a file replaced since is another one.
    struct stat st {};
    if (::stat(target->c_str(), &st) != 0 ||
        static_cast<std::uint64_t>(st.st_dev) != r->target_device ||
        static_cast<std::uint64_t>(st.st_ino) != r->target_inode)
        return std::nullopt;
    const fs::path folder = copy_folder(*r, copy_records);
    std::optional<std::string> bytes = read_recorded_copy(folder, *r, max_bytes);
    if (!bytes)
        return std::nullopt;
    return LeftCopy{folder / r->copy_name, record, std::move(*bytes)};
}

void discard_left_copy(const LeftCopy& copy) {
    drop_safety_copy(SafetyCopy{copy.path, copy.record});
    // With the partial copies of saves cut short, which share the record's name up to its kind.
    const std::string record_name = copy.record.filename().string();
    remove_named_after(copy.record.parent_path(),
                       std::string_view(record_name).substr(0, record_name.rfind('.') + 1));
}

Status write_in_place(const std::filesystem::path& path, std::string_view bytes) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!fd)
        return fail(Error::os());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(Error::os());
    const auto old_size = static_cast<std::size_t>(st.st_size);
    // The room is reserved without growing the file: a crash before the data is written must
    // not leave the old content padded with zeros. Where the file system cannot reserve, the
    // writes themselves find out.
    if (bytes.size() > old_size &&
        ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size())) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
        return fail(Error::os());
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n =
            ::pwrite(fd.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(Error::os());
        }
        done += static_cast<std::size_t>(n);
    }
    if (bytes.size() < old_size && ::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0)
        return fail(Error::os());
    if (::fsync(fd.get()) != 0)
        return fail(Error::os());
    if (::close(fd.release()) != 0)
        return fail(Error::os());
    return ok();
}

} // namespace kiv::sys
