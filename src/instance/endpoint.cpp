// The runtime directory where Kiv's processes meet, and the endpoint file published in it.
#include "instance/internal.h"

#include "sys/env.h"
#include "sys/files.h"
#include "sys/log.h"
#include "sys/paths.h"
#include "sys/unix_socket.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

namespace kiv::instance {
namespace {

// A decimal number of type T: an optional '+' (or '-' when T is signed), then digits only,
// without overflow.
template <class T> std::optional<T> parse_decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || (std::is_signed_v<T> && text.front() == '-'))) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::string digits = negative ? "-" + std::string(text) : std::string(text);
    T value{};
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

template <class T>
std::optional<T> take_number(std::vector<std::string>& args, std::string_view option) {
    auto found = std::find(args.begin(), args.end(), option);
    if (found == args.end() || found + 1 == args.end())
        return std::nullopt;
    auto value = parse_decimal<T>(*(found + 1));
    if (value)
        args.erase(found, found + 2);
    return value;
}

std::string hex(const unsigned char* bytes, size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

// The identifier of the current boot, the Linux counterpart of the boot session id.
std::optional<std::string> boot_id() {
    auto text = sys::read_file("/proc/sys/kernel/random/boot_id");
    if (!text)
        return std::nullopt;
    while (!text->empty() && (text->back() == '\n' || text->back() == '\0'))
        text->pop_back();
    if (text->empty())
        return std::nullopt;
    return *text;
}

// The login session: the kernel's audit session id, when the process has one.
std::optional<std::uint32_t> login_session() {
    auto text = sys::read_file("/proc/self/sessionid");
    if (!text)
        return std::nullopt;
    while (!text->empty() && text->back() == '\n')
        text->pop_back();
    auto id = parse_decimal<std::uint32_t>(*text);
    // All ones means "no session".
    if (!id || *id == std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return id;
}

std::filesystem::path normalized(const std::filesystem::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path.relative_path()) {
        std::string text = part.string();
        if (text.empty() || text == ".")
            continue;
        if (text == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(text);
    }
    std::filesystem::path result = "/";
    for (const auto& part : parts)
        result /= part;
    return result;
}

// The shared temporary directory, usable only when nobody else can write into it.
Result<std::filesystem::path> private_temp_dir() {
    std::filesystem::path temp = "/tmp";
    if (auto dir = sys::env_text("TMPDIR"); dir && !dir->empty())
        temp = *dir;
    struct stat info {};
    if (::stat(temp.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 022) != 0)
        return fail("Could not find the user home directory, and the runtime directory is shared");
    return temp;
}

} // namespace

std::optional<std::filesystem::path> real_path(const std::filesystem::path& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::nullopt;
    std::filesystem::path result(resolved);
    std::free(resolved);
    return result;
}

std::optional<std::uint32_t> take_after_exit(std::vector<std::string>& args) {
    return take_number<std::uint32_t>(args, "--after-exit");
}

std::optional<std::uint64_t> take_handed(std::vector<std::string>& args) {
    return take_number<std::uint64_t>(args, "--handed");
}

int take_lock_fd(std::vector<std::string>& args) {
    auto fd = take_number<std::int32_t>(args, "--lock-fd");
    // Standard input, output and error are never a lock: taking one would later close it.
    if (!fd || *fd < 3)
        return -1;
    int flags = ::fcntl(*fd, F_GETFD);
    if (flags < 0)
        return -1;
    ::fcntl(*fd, F_SETFD, flags | FD_CLOEXEC);
    return *fd;
}

Status private_dir(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(Error::from_errno(path.string()));
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return fail(Error::from_errno(path.string()));
    if (!S_ISDIR(info.st_mode))
        return fail("Invalid Kiv runtime directory");
    if ((info.st_mode & 077) != 0 || info.st_uid != ::geteuid())
        return fail("Kiv runtime directory must be private to the current user");
    return ok();
}

Result<std::filesystem::path> spelled(const std::filesystem::path& path) {
    std::filesystem::path absolute = path;
    if (!path.string().starts_with('/')) {
        std::error_code error;
        auto cwd = std::filesystem::current_path(error);
        if (error)
            return fail(Error("the current directory: " + error.message()));
        absolute = cwd / path;
    }
    auto lexical = normalized(absolute);
    if (auto resolved = real_path(lexical))
        return *resolved;
    std::error_code error;
    std::filesystem::create_directories(lexical, error);
    if (!error) {
        if (auto resolved = real_path(lexical))
            return *resolved;
        error = std::error_code(errno, std::generic_category());
    }
    sys::logger("kiv::instance")
        ->debug("Could not make {} to learn its spelling: {}", lexical.string(), error.message());
    return lexical;
}

Result<std::filesystem::path>
runtime_dir_for(const std::optional<std::filesystem::path>& private_base,
                const std::filesystem::path& config_dir,
                const std::filesystem::path& recovery_dir) {
    std::filesystem::path base;
    if (private_base) {
        base = *private_base;
        TRY(private_dir(base));
    } else {
        base = TRY(private_temp_dir()) / "kiv-runtime";
    }

    std::string host;
    if (private_base) {
        if (auto boot = boot_id()) {
            host = *boot;
        } else {
            char name[256] = {};
            if (::gethostname(name, sizeof name - 1) != 0)
                return fail("Could not identify this host");
            host.assign(name, sizeof name);
        }
    }

    std::string user = "kiv-uid" + std::to_string(::geteuid());
    if (auto session = login_session()) {
        char digits[16];
        auto end = std::to_chars(digits, digits + sizeof digits, *session, 16).ptr;
        user += "-s" + std::string(digits, end);
    }

    std::string input = host;
    input += '\0';
    input += user;
    input += '\0';
    input += TRY(spelled(config_dir)).string();
    input += '\0';
    input += TRY(spelled(recovery_dir)).string();

    TRY(private_dir(base));

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return fail("Could not compute the runtime directory key");
    auto dir = base / hex(digest, 8);
    TRY(private_dir(dir));

    auto socket = dir / "sock";
    // The socket address holds the path and its terminating NUL.
    if (socket.string().size() >= sizeof(sockaddr_un::sun_path))
        return fail("Runtime path is too long for a socket: " + socket.string());
    return dir;
}

Result<std::filesystem::path> runtime_dir(const std::filesystem::path& config_dir,
                                          const std::filesystem::path& recovery_dir) {
    // The session's own runtime directory is private, per boot and cleared at logout.
    if (auto session = sys::xdg_dir("XDG_RUNTIME_DIR")) {
        struct stat info {};
        if (::lstat(session->c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
            info.st_uid == ::geteuid() && (info.st_mode & 077) == 0)
            return runtime_dir_for(*session / "kiv", config_dir, recovery_dir);
    }
    auto home = sys::password_home();
    if (!home || !home->is_absolute())
        home = sys::home_dir();
    if (home)
        return runtime_dir_for(*home / ".kiv-runtime", config_dir, recovery_dir);
    return runtime_dir_for(std::nullopt, config_dir, recovery_dir);
}

// ---- the endpoint file ----

std::string to_json(const Endpoint& endpoint) {
    return "{\"address\":\"Socket\",\"token\":" + token_json(endpoint.token) +
           ",\"pid\":" + std::to_string(endpoint.pid) +
           ",\"ready\":" + (endpoint.ready ? "true" : "false") + "}";
}

Result<Endpoint> parse_endpoint(std::string_view text) {
    json value = TRY(parse_json(text));
    if (!value.is_object())
        return fail("invalid type: " + std::string(type_name(value)) +
                    ", expected struct Endpoint");
    if (!value.contains("address"))
        return fail("missing field `address`");
    const json& address = value.at("address");
    std::string variant;
    if (address.is_string())
        variant = address.get<std::string>();
    else if (address.is_object() && address.size() == 1 && address.begin().value().is_null())
        variant = address.begin().key();
    else
        return fail("invalid type: " + std::string(type_name(address)) + ", expected an address");
    if (variant != "Socket")
        return fail("unknown variant `" + variant + "`, expected `Socket`");
    if (!value.contains("token"))
        return fail("missing field `token`");
    Endpoint endpoint;
    endpoint.token = TRY(token_of(value.at("token")));
    if (value.contains("pid"))
        endpoint.pid = TRY(unsigned_of<std::uint32_t>(value.at("pid"), "pid"));
    if (value.contains("ready"))
        endpoint.ready = TRY(bool_of(value.at("ready"), "ready"));
    return endpoint;
}

Status publish(const std::filesystem::path& dir, const Endpoint& endpoint) {
    std::string text = to_json(endpoint);
    static constexpr char alphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        std::array<unsigned char, 6> noise{};
        if (::getentropy(noise.data(), noise.size()) != 0)
            return fail(Error::os());
        std::string name = ".tmp";
        for (auto byte : noise)
            name += alphabet[byte % (sizeof alphabet - 1)];
        temporary = dir / name;
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST)
            return fail(Error::from_errno(temporary.string()));
    }
    if (fd < 0)
        return fail(Error::from_errno(temporary.string(), EEXIST));
    sys::Fd file(fd);
    auto failed = [&](int code) {
        file.reset();
        ::unlink(temporary.c_str());
        return fail(Error::from_errno(temporary.string(), code));
    };
    // The token is a secret: the file is the owner's alone whatever the umask says.
    if (::fchmod(file.get(), 0600) != 0)
        return failed(errno);
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t written = ::write(file.get(), rest.data(), rest.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return failed(written < 0 ? errno : EIO);
        rest.remove_prefix(static_cast<size_t>(written));
    }
    if (::close(file.release()) != 0) {
        int code = errno;
        ::unlink(temporary.c_str());
        return fail(Error::from_errno(temporary.string(), code));
    }
    if (::rename(temporary.c_str(), (dir / "instance.json").c_str()) != 0) {
        int code = errno;
        ::unlink(temporary.c_str());
        return fail(Error::from_errno((dir / "instance.json").string(), code));
    }
    return ok();
}

Result<Endpoint> read_endpoint(const std::filesystem::path& dir) {
    auto read = [&]() -> Result<Endpoint> {
        TRY(private_dir(dir));
        auto path = dir / "instance.json";
        sys::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!file)
            return fail(Error::from_errno(path.string()));
        std::string text;
        char buffer[4096];
        while (true) {
            ssize_t got = ::read(file.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return fail(Error::from_errno(path.string()));
            if (got == 0)
                break;
            text.append(buffer, static_cast<size_t>(got));
            // An endpoint is one short line; anything this large is not one.
            if (text.size() > 65536)
                return fail("instance.json is too large");
        }
        return parse_endpoint(text);
    };
    return read().context("the lock holder published no endpoint Kiv can read");
}

} // namespace kiv::instance
