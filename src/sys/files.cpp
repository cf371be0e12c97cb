#include "sys/files.h"

#include "sys/descriptors.h"
#include "sys/entropy.h"
#include "sys/file_prefix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>

namespace kiv::sys {
namespace {

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(Error::os());
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return ok();
}

std::string random_suffix() {
    static constexpr char alphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof(alphabet) - 2);
    std::string suffix;
    for (int i = 0; i < 6; ++i)
        suffix += alphabet[pick(generator)];
    return suffix;
}

} // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
    return read_file_prefix(path, std::string::npos);
}

Result<bool> create_new_file(const std::filesystem::path& path, std::string_view bytes,
                             unsigned mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == EEXIST)
            return false;
        return fail(Error::from_errno(path.string()));
    }
    Status written = write_all(fd, bytes);
    if (written && ::fsync(fd) != 0)
        written = fail(Error::os());
    if (::close(fd) != 0 && written)
        written = fail(Error::os());
    if (!written) {
        ::unlink(path.c_str());
        return fail(std::move(written.error()).context(path.string()));
    }
    return true;
}

Status replace_file(const std::filesystem::path& path, std::string_view bytes) {
    // Write through a link to its target, so a configuration kept elsewhere stays linked.
    std::filesystem::path target = path;
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    struct stat old {};
    bool had_file = ::stat(target.c_str(), &old) == 0;

    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary =
            target.parent_path() / ("." + target.filename().string() + ".tmp" + random_suffix());
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return fail(Error::from_errno(temporary.string()));
    }
    if (fd < 0)
        return fail(Error::from_errno(temporary.string(), EEXIST));

    Status done = write_all(fd, bytes);
    if (done && had_file && ::fchmod(fd, old.st_mode & 07777) != 0)
        done = fail(Error::os());
    if (done && ::fsync(fd) != 0)
        done = fail(Error::os());
    if (::close(fd) != 0 && done)
        done = fail(Error::os());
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

Result<std::string> read_file_nofollow(const std::filesystem::path& path, std::size_t limit) {
    auto failed = [&](const Error& error) {
        return Error::from_errno(path.string(), error.os_code());
    };
    auto file = open_read_only_nofollow(path);
    if (!file)
        return fail(failed(file.error()));
    auto content = read_all(file->get(), limit);
    if (!content)
        return fail(failed(content.error()));
    return content;
}

Status replace_private_file(const std::filesystem::path& path, std::string_view bytes) {
    static constexpr char alphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::filesystem::path temporary;
    Fd file;
    for (int attempt = 0; attempt < 100 && !file; ++attempt) {
        std::array<unsigned char, 6> noise{};
        TRY(random_bytes(noise));
        std::string name = ".tmp";
        for (auto byte : noise)
            name += alphabet[byte % (sizeof alphabet - 1)];
        temporary = path.parent_path() / name;
        file.reset(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!file && errno != EEXIST)
            return fail(Error::from_errno(temporary.string()));
    }
    if (!file)
        return fail(Error::from_errno(temporary.string(), EEXIST));
    auto failed = [&](int code) {
        file.reset();
        ::unlink(temporary.c_str());
        return fail(Error::from_errno(temporary.string(), code));
    };
    if (::fchmod(file.get(), 0600) != 0)
        return failed(errno);
    while (!bytes.empty()) {
        ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return failed(written < 0 ? errno : EIO);
        bytes.remove_prefix(static_cast<size_t>(written));
    }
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

Status remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0)
        return fail(Error::from_errno(path.string()));
    return ok();
}

Status create_empty_file(const std::filesystem::path& path, unsigned mode) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return fail(Error::os());
    ::close(fd);
    return ok();
}

Status create_directory(const std::filesystem::path& path, unsigned mode) {
    if (::mkdir(path.c_str(), mode) != 0)
        return fail(Error::os());
    return ok();
}

} // namespace kiv::sys
