/*
 * Moves files into the home Trash, each with a record of its old path and deletion time.
 * move_to_trash prepares the two folders and hands the paths on one by one; for each, the record
 * is written first under a free name, then the file is renamed to the same name under files. A
 * rename that fails takes its record away again, so the two stay paired.
 */
#include "sys/trash.h"

#include "sys/durable.h"
#include "sys/paths.h"
#include "sys/rename.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::sys {

namespace {

// Percent-encodes everything but unreserved characters and slashes, as trash records want.
std::string encode_path(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that the shift below gives 0 to 15 for bytes above 127 as well: a space (0x20)
    // becomes %20 and 0xC3 becomes %C3.
    for (unsigned char c : path) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string deletion_date() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    // Local time without a zone; its 19 characters and the NUL fit easily.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

Status trash_one(const std::filesystem::path& trash, const std::filesystem::path& given) {
    // The folder is made canonical but not the last component: a symbolic link goes to the
    // Trash itself, never the file it points to.
    std::filesystem::path absolute = std::filesystem::absolute(given).lexically_normal();
    // A trailing slash leaves an empty last component: "/a/b/" becomes "/a/b". The root stays "/"
    // and is refused below for its empty name.
    if (!absolute.has_filename())
        absolute = absolute.parent_path();
    std::string base = absolute.filename().string();
    if (base.empty() || base == "." || base == "..")
        return fail("Could not move " + given.string() + " to the Trash: it is not a file");
    std::error_code error;
    std::filesystem::path folder = std::filesystem::canonical(absolute.parent_path(), error);
    struct stat existing;
    // lstat looks at a link itself, so a dangling link can still be moved.
    if (!error && ::lstat((folder / base).c_str(), &existing) != 0)
        error = std::error_code(errno, std::generic_category());
    if (error)
        return fail(
            Error::os(error.value()).context("Could not move " + given.string() + " to the Trash"));
    std::filesystem::path path = folder / base;

    std::string info = "[Trash Info]\nPath=" + encode_path(path.string()) +
                       "\nDeletionDate=" + deletion_date() + "\n";
    // The info file is created exclusively first: it reserves the name in files/.
    for (int attempt = 1; attempt < 10000; ++attempt) {
        // Names run "a", "a.2", "a.3" and so on; the number goes after any extension.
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
        // close can report a write error that was held back; an earlier error from write_all is
        // kept instead.
        if (::close(fd) != 0 && written)
            written = fail(Error::os());
        if (!written) {
            ::unlink(info_path.c_str());
            return fail(
                std::move(written.error()).context("Could not write " + info_path.string()));
        }
        // Refusing to replace matters because the new record only reserves the name in info; files
        // may already hold an entry without one.
        Status moved = rename_without_replacing(path, target);
        if (moved)
            return ok();
        ::unlink(info_path.c_str());
        // The code comes from the stored error, not from errno, which the unlink may have changed.
        int code = moved.error().os_code();
        if (code == EEXIST)
            continue; // a stray file without a record holds the name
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

Result<std::filesystem::path> trash_dir() {
    if (auto data = xdg_dir("XDG_DATA_HOME"))
        return *data / "Trash";
    if (auto home = home_dir())
        return *home / ".local" / "share" / "Trash";
    return fail("Could not find the Trash: no home directory is known");
}

Status move_to_trash(const std::vector<std::filesystem::path>& paths) {
    std::filesystem::path trash = TRY(trash_dir());
    // Both folders must exist before trash_one, which creates files in them but no folders. They
    // are made even when the list is empty.
    TRY(create_private_dirs(trash / "files"));
    TRY(create_private_dirs(trash / "info"));
    for (const auto& path : paths)
        TRY(trash_one(trash, path));
    return ok();
}

} // namespace kiv::sys
