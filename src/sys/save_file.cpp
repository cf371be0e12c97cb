#include "sys/save_file.h"

#include "sys/descriptors.h"
#include "sys/durable.h"
#include "sys/fd.h"
#include "sys/in_place_write.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <random>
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

std::string random_suffix() {
    static constexpr char alphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(alphabet) - 2);
    std::string suffix;
    for (int i = 0; i < 6; ++i)
        suffix += alphabet[pick(generator)];
    return suffix;
}

// A hidden name beside `target` that is free now: ".name.kiv-<kind>-XXXXXX".
fs::path name_beside(const fs::path& target, std::string_view kind) {
    return folder_of(target) /
           ("." + target.filename().string() + ".kiv-" + std::string(kind) + "-" + random_suffix());
}

// Creates a new file of that form; `mode` is subject to the umask.
Result<std::pair<fs::path, Fd>> create_beside(const fs::path& target, std::string_view kind,
                                              mode_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path name = name_beside(target, kind);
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
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            std::size_t end = list.find('\0', at);
            if (end == std::string::npos)
                end = static_cast<std::size_t>(got);
            names.push_back(list.substr(at, end - at));
            at = end + 1;
        }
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
            fs::path name = name_beside(target, "tmp");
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

// Writes in place, keeping a complete, flushed copy of the new content beside the file while
// the old bytes are overwritten. A folder that takes no copy leaves the write unprotected.
Status write_in_place_with_copy(const fs::path& target, std::string_view bytes) {
    fs::path folder = folder_of(target);
    Leftover copy;
    if (auto created = create_beside(target, "copy", 0600)) {
        copy.path = std::move(created->first);
        if (!write_sync_close(std::move(created->second), bytes) || !sync_dir(folder))
            (void)::unlink(std::exchange(copy.path, {}).c_str());
    }
    TRY(write_in_place(target, bytes));
    if (!copy.path.empty()) {
        (void)::unlink(std::exchange(copy.path, {}).c_str());
        (void)sync_dir(folder);
    }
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

Status save_file(const fs::path& path, std::string_view bytes) {
    fs::path target = TRY(save_target(path));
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
            return write_in_place_with_copy(target, bytes);
    }
    Replaced replaced = TRY(replace(target, exists ? &old : nullptr, bytes, true));
    if (replaced == Replaced::Done)
        return ok();
    return write_in_place_with_copy(target, bytes);
}

namespace {

bool is_left_copy(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

bool newer(const struct stat& a, const struct stat& b) {
    if (a.st_mtim.tv_sec != b.st_mtim.tv_sec)
        return a.st_mtim.tv_sec > b.st_mtim.tv_sec;
    return a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

} // namespace

std::optional<LeftCopy> find_left_copy(const fs::path& path) {
    Result<fs::path> target = save_target(path);
    if (!target)
        return std::nullopt;
    const fs::path folder = folder_of(*target);
    const std::string prefix = "." + target->filename().string() + ".kiv-copy-";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return std::nullopt;
    std::optional<fs::path> newest;
    struct stat newest_st {};
    std::vector<fs::path> older;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name.size() <= prefix.size() || !name.starts_with(prefix))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !is_left_copy(st))
            continue;
        fs::path found = folder / std::string(name);
        if (!newest || newer(st, newest_st)) {
            if (newest)
                older.push_back(std::move(*newest));
            newest = std::move(found);
            newest_st = st;
        } else {
            older.push_back(std::move(found));
        }
    }
    if (!newest)
        return std::nullopt;
    // Checked again on the descriptor read: the name may have been replaced since.
    Fd fd(::open(newest->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !is_left_copy(st))
        return std::nullopt;
    Result<std::string> bytes = read_all(fd.get());
    if (!bytes)
        return std::nullopt;
    return LeftCopy{std::move(*newest), std::move(*bytes), std::move(older)};
}

} // namespace kiv::sys
