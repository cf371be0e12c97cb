// The runtime directory where Kiv's processes meet, and the endpoint file published in it.
#include "instance/internal.h"

#include "base/hash.h"
#include "base/hex.h"
#include "sys/environment.h"
#include "sys/files.h"
#include "sys/log.h"
#include "sys/paths.h"
#include "sys/process.h"
#include "sys/sockets.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

namespace kiv::instance {
namespace {

// A decimal number of type T: an optional '+' (or '-' when T is signed), then digits only,
// without overflow.
template <class T> std::optional<T> parse_decimal(std::string_view text) {
    bool negative = false;
    // std::from_chars accepts no '+', so the sign is taken off here. For an unsigned T a '-' stays
    // in the text and the digit check below rejects it.
    if (!text.empty() && (text.front() == '+' || (std::is_signed_v<T> && text.front() == '-'))) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // The minus goes back in before converting, so that the smallest value fits: "-2147483648"
    // parses as a 32-bit number, whereas 2147483648 negated afterwards would overflow first.
    std::string digits = negative ? "-" + std::string(text) : std::string(text);
    T value{};
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Overflow gives no value rather than a clipped one: "4294967296" is refused for an unsigned
    // 32-bit T.
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

template <class T>
std::optional<T> take_number(std::vector<std::string>& args, std::string_view option) {
    // The first occurrence alone is considered. An option at the very end has no value and is left
    // in place.
    auto found = std::find(args.begin(), args.end(), option);
    if (found == args.end() || found + 1 == args.end())
        return std::nullopt;
    auto value = parse_decimal<T>(*(found + 1));
    // Option and value go together, and only after the value parsed: {"a", "--handed", "3", "b"}
    // becomes {"a", "b"} and yields 3, while "--handed x" stays for the caller to deal with.
    if (value)
        args.erase(found, found + 2);
    return value;
}

// The identifier of the current boot, the Linux counterpart of the boot session id.
std::optional<std::string> boot_id() {
    auto read = sys::read_file("/proc/sys/kernel/random/boot_id", sys::ANY_FILE);
    if (!read)
        return std::nullopt;
    std::string text = std::move(read->bytes);
    // The kernel ends the text with a newline, which must not become part of the directory key.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
        text.pop_back();
    if (text.empty())
        return std::nullopt;
    return text;
}

// The login session: the kernel's audit session id, when the process has one.
std::optional<std::uint32_t> login_session() {
    auto read = sys::read_file("/proc/self/sessionid", sys::ANY_FILE);
    if (!read)
        return std::nullopt;
    std::string text = std::move(read->bytes);
    // parse_decimal() accepts digits only, so a trailing newline would make the number invalid.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    auto id = parse_decimal<std::uint32_t>(text);
    // All ones means "no session".
    if (!id || *id == std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return id;
}

// Works on the text alone, without touching the disk, and expects an absolute path: "/a/./b/../c/"
// gives "/a/c". A ".." at the root is dropped, so "/../x" gives "/x".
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
    // Group or world write permission rules the directory out, as does another owner. The usual
    // /tmp with mode 1777 therefore fails, while a TMPDIR of the user's own with mode 0700 passes.
    auto info = sys::file_status(temp);
    if (!info || !info->is_directory() || info->owner != sys::effective_uid() ||
        (info->permissions & 022) != 0)
        return fail("Could not find the user home directory, and the runtime directory is shared");
    return temp;
}

} // namespace

std::optional<std::uint32_t> take_after_exit(std::vector<std::string>& args) {
    return take_number<std::uint32_t>(args, "--after-exit");
}

std::optional<std::uint64_t> take_handed(std::vector<std::string>& args) {
    return take_number<std::uint64_t>(args, "--handed");
}

sys::Fd take_lock_fd(std::vector<std::string>& args) {
    auto fd = take_number<std::int32_t>(args, "--lock-fd");
    // Standard input, output and error are never a lock: taking one would later close it.
    if (!fd || *fd < 3)
        return {};
    // A descriptor that is not open cannot take the flag, so this call also weeds out stale
    // numbers. Close-on-exec keeps the lock from leaking into programs started later.
    if (!sys::set_close_on_exec(*fd))
        return {};
    return sys::Fd(*fd);
}

Status private_dir(const std::filesystem::path& path) {
    TRY(sys::create_dir_if_missing(path, 0700));
    // The check looks at the entry itself and not at a link's target, so a symbolic link in this
    // place is refused. It runs for a directory just created as well as for one that was already
    // there.
    auto info = sys::link_status(path);
    if (!info)
        return fail(Error::from_errno(path.string(), info.error().os_code()));
    if (!info->is_directory())
        return fail("Invalid Kiv runtime directory");
    // Any group or world bit is too much: 0700 & 077 is 0, but 0750 & 077 is 050 and fails.
    if ((info->permissions & 077) != 0 || info->owner != sys::effective_uid())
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
    // Resolving works for paths that exist. For others the directory is created and the resolving
    // repeated below, so the first run and later runs get the same spelling and thus the same key
    // in runtime_dir_for().
    if (auto resolved = sys::real_path(lexical))
        return *resolved;
    std::error_code error;
    std::filesystem::create_directories(lexical, error);
    if (!error) {
        auto resolved = sys::real_path(lexical);
        if (resolved)
            return *resolved;
        // The error is stored so that a failed creation and a failed second resolve share one log
        // message. Neither is fatal: the lexical path serves instead, and the one failure callers
        // see is an unknown current directory.
        error = std::error_code(resolved.error().os_code(), std::generic_category());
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
        // Just a name so far; this base is created by the private_dir() call further down, after
        // the key's inputs have been gathered.
        base = TRY(private_temp_dir()) / "kiv-runtime";
    }

    std::string host;
    // A base in the home directory survives restarts and may be shared between machines, so the
    // boot id, or failing that the host name, keeps their instances apart. The temporary directory
    // branch leaves this part empty.
    if (private_base) {
        if (auto boot = boot_id()) {
            host = *boot;
        } else {
            auto name = sys::host_name();
            if (!name)
                return fail("Could not identify this host");
            // The key has always hashed the zero-filled 256-byte name buffer; keeping that
            // keeps the directories of earlier runs.
            host = std::move(*name);
            host.resize(256, '\0');
        }
    }

    std::string user = "kiv-uid" + std::to_string(sys::effective_uid());
    // The session number is added in hexadecimal: user 1000 in session 26 gives "kiv-uid1000-s1a".
    // Without a session the suffix is left out. A 32-bit number needs at most 8 digits, so the
    // buffer is ample.
    if (auto session = login_session()) {
        char digits[16];
        auto end = std::to_chars(digits, digits + sizeof digits, *session, 16).ptr;
        user += "-s" + std::string(digits, end);
    }

    // Processes meet only if they build exactly the same bytes, so the order and the separators
    // are part of the contract. Paths cannot contain a NUL, which keeps the pairs "a", "bc" and
    // "ab", "c" from running together.
    std::string input = host;
    input += '\0';
    input += user;
    input += '\0';
    input += TRY(spelled(config_dir)).string();
    input += '\0';
    input += TRY(spelled(recovery_dir)).string();

    TRY(private_dir(base));

    // The first 8 bytes of the digest, 16 hexadecimal digits, name the directory. That keeps the
    // path short however long the configuration paths are.
    auto dir = base / to_hex(digest_bytes(sha256(input)).substr(0, 8));
    TRY(private_dir(dir));

    // Unix socket addresses hold just a short path, 108 bytes on Linux. Testing here gives a clear
    // message before connect_with() tries to bind the same "sock" path.
    auto socket = dir / "sock";
    if (!sys::fits_socket_address(socket))
        return fail("Runtime path is too long for a socket: " + socket.string());
    return dir;
}

Result<std::filesystem::path> runtime_dir(const std::filesystem::path& config_dir,
                                          const std::filesystem::path& recovery_dir) {
    // The session's own runtime directory is private, per boot and cleared at logout.
    if (auto session = sys::xdg_dir("XDG_RUNTIME_DIR")) {
        // The session directory itself is checked here because private_dir() looks at the "kiv"
        // level alone. If it fails the test, the home directory is tried next instead of giving
        // up.
        auto info = sys::link_status(*session);
        if (info && info->is_directory() && info->owner == sys::effective_uid() &&
            (info->permissions & 077) == 0)
            return runtime_dir_for(*session / "kiv", config_dir, recovery_dir);
    }
    // The password database comes first; home_dir() is asked when that has no entry or gives a
    // relative path.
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
    // The address may be the plain string "Socket" or an object with that single key and a null
    // value, {"Socket": null}. Both end up in `variant` for one comparison.
    const json& address = *TRY(json_fields::required(value, "address"));
    std::string variant;
    if (address.is_string())
        variant = address.get<std::string>();
    else if (address.is_object() && address.size() == 1 && address.begin().value().is_null())
        variant = address.begin().key();
    else
        return fail("invalid type: " + std::string(type_name(address)) + ", expected an address");
    if (variant != "Socket")
        return fail("unknown variant `" + variant + "`, expected `Socket`");
    const json& token = *TRY(json_fields::required(value, "token"));
    Endpoint endpoint;
    endpoint.token = TRY(token_of(token));
    // Address and token are required, but pid and ready may be missing; they then keep the
    // defaults of Endpoint.
    if (value.contains("pid"))
        endpoint.pid = TRY(unsigned_of<std::uint32_t>(value.at("pid"), "pid"));
    endpoint.ready = TRY(json_fields::optional_bool_at(value, "ready", endpoint.ready));
    return endpoint;
}

Status publish(const std::filesystem::path& dir, const Endpoint& endpoint) {
    // The token is a secret: the file is the owner's alone whatever the umask says.
    return sys::replace_private_file(dir / "instance.json", to_json(endpoint));
}

Result<Endpoint> read_endpoint(const std::filesystem::path& dir) {
    // The steps sit in a lambda so that each early return from TRY passes through the context()
    // call at the end and carries the same explanation.
    auto read = [&]() -> Result<Endpoint> {
        // The directory is checked before the token in it is used, so an endpoint from a directory
        // open to others is refused.
        TRY(private_dir(dir));
        // An endpoint is one short line; anything this large is not one.
        constexpr size_t kLimit = 65536;
        sys::FileRead read = TRY(sys::read_file(dir / "instance.json", {.follow_links = false,
                                                                        .non_blocking = false,
                                                                        .regular_only = false,
                                                                        .max_bytes = kLimit,
                                                                        .name_the_path = true}));
        if (read.kind == sys::FileRead::TooLarge)
            return fail("instance.json is too large");
        return parse_endpoint(read.bytes);
    };
    return read().context("the lock holder published no endpoint Kiv can read");
}

} // namespace kiv::instance
