/*
 * Elects one running process per user, configuration and recovery directory, and passes later
 * launches to it. In connect_with the winner of the lock on instance.lock listens on a Unix socket
 * and publishes its token in instance.json; a loser reads that file and sends its launches as
 * length-prefixed JSON. Threads serving the connections queue launches under Shutdown's gate,
 * which orders them against quitting. When the instance is destroyed, launches still waiting go to
 * a newly spawned process, while a modification time set ahead on the lock file holds other
 * starters back.
 */
#include "instance.h"

#include "sys/env.h"
#include "sys/files.h"
#include "sys/log.h"
#include "sys/paths.h"

#include "sys/process_alive.h"
#include "sys/unix_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <set>
#include <system_error>
#include <unordered_set>

// Passed to posix_spawn, so a successor inherits this environment and with it the variables that
// runtime_dir depends on.
extern char** environ;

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
    // A lone sign leaves the text empty and fails here, as do a second sign and a space.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // from_chars accepts a minus but no plus, so the plus stays off and the minus is put back:
    // "+42" is converted from "42" and "-7" from "-7". Converting with the sign in place lets the
    // lowest value of a signed type through.
    std::string digits = negative ? "-" + std::string(text) : std::string(text);
    T value{};
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// Takes the first occurrence of the option and removes it together with its value, but just when
// the value parses. From {"--handed", "3", "a"} it returns 3 and leaves {"a"}. With "x" in place
// of "3" the arguments stay as they were and the result is empty, the same result as for an absent
// option.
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

// Two lowercase digits per byte, high half first: the bytes 10 and 255 give "0aff".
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
    // The kernel ends the text with a newline, which must not become part of the runtime directory
    // key.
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
    // parse_decimal refuses anything but digits after the sign, so the newline has to go first.
    while (!text->empty() && text->back() == '\n')
        text->pop_back();
    auto id = parse_decimal<std::uint32_t>(*text);
    // All ones means "no session".
    if (!id || *id == std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return id;
}

// Tidies an absolute path by its text alone: "." and empty parts vanish, and ".." drops the part
// before it but stops at the root. "/a/./b/../c" becomes "/a/c", and "/../x" becomes "/x". Links
// are not looked up, so a ".." after a link takes away the link's own name.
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

// Given a null buffer, realpath allocates the result, which is copied and freed here. It fails
// when a component does not exist and leaves the reason in errno, which spelled reads right after
// the call.
std::optional<std::filesystem::path> real_path(const std::filesystem::path& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::nullopt;
    std::filesystem::path result(resolved);
    std::free(resolved);
    return result;
}

// The shared temporary directory, usable only when nobody else can write into it.
Result<std::filesystem::path> private_temp_dir() {
    std::filesystem::path temp = "/tmp";
    if (auto dir = sys::env_text("TMPDIR"); dir && !dir->empty())
        temp = *dir;
    struct stat info {};
    // The mask 022 picks the write bits of group and others: a directory of this user with mode
    // 0755 passes, one with 0775 fails. The usual /tmp, writable by everyone, is refused, so
    // TMPDIR has to name a private directory for this fallback to work.
    if (::stat(temp.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 022) != 0)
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

int take_lock_fd(std::vector<std::string>& args) {
    auto fd = take_number<std::int32_t>(args, "--lock-fd");
    // Standard input, output and error are never a lock: taking one would later close it.
    if (!fd || *fd < 3)
        return -1;
    // F_GETFD fails when the number names no open descriptor, so a stale number is refused. The
    // close-on-exec flag, cleared when a successor is spawned, is then set again: otherwise
    // programs started from here would inherit the lock and keep it held.
    int flags = ::fcntl(*fd, F_GETFD);
    if (flags < 0)
        return -1;
    ::fcntl(*fd, F_SETFD, flags | FD_CLOEXEC);
    return *fd;
}

// Creates the directory or accepts an existing one, then requires a real directory of this user
// without any group or other permission: 0700 passes, 0750 fails. lstat looks at the entry itself,
// so a symbolic link is refused and not followed. mkdir makes a single level, so the parent has to
// exist. Permissions of an existing directory are checked, not changed.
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

// Finds one spelling for a directory that can be written in several ways, because runtime_dir_for
// hashes the text and two spellings would elect two instances. A directory that does not exist has
// no real path, so it is created first. If that does not help, the normalized text serves as the
// spelling; the one error returned is an unreadable current directory for a relative path.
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
        // errno still holds the reason of the failed realpath, which the log message below prints.
        error = std::error_code(errno, std::generic_category());
    }
    sys::logger("kiv::instance")
        ->debug("Could not make {} to learn its spelling: {}", lexical.string(), error.message());
    return lexical;
}

// Derives the directory from a SHA-256 over the host, the user with the login session, and both
// spelled directories, so processes that agree on these meet at the same lock and socket. The
// first 8 digest bytes make a name of 16 hex digits, which keeps the socket path short. Changing
// the order or form of any part gives another directory, and a process using the new form would
// not find an instance using the old one.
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
        // A base such as a home directory can be shared by several machines, so the boot id keeps
        // their instances apart and gives a new directory after a restart. The host name replaces
        // it when the boot id cannot be read. For the temporary directory the host part stays
        // empty.
        if (auto boot = boot_id()) {
            host = *boot;
        } else {
            char name[256] = {};
            if (::gethostname(name, sizeof name - 1) != 0)
                return fail("Could not identify this host");
            // The whole 256-byte buffer goes in, with the NUL bytes after the name. Cutting it to
            // the name's length would change the key.
            host.assign(name, sizeof name);
        }
    }

    std::string user = "kiv-uid" + std::to_string(::geteuid());
    if (auto session = login_session()) {
        // Sixteen characters are ample, since a 32-bit number has at most eight hex digits.
        // Session 26 gives the suffix "-s1a".
        char digits[16];
        auto end = std::to_chars(digits, digits + sizeof digits, *session, 16).ptr;
        user += "-s" + std::string(digits, end);
    }

    std::string input = host;
    // A path cannot hold a NUL, so this separator keeps the borders of the parts visible. Without
    // it the directories "/a/b" and "/c" would give the same input as "/a" and "/b/c".
    input += '\0';
    input += user;
    input += '\0';
    input += TRY(spelled(config_dir)).string();
    input += '\0';
    input += TRY(spelled(recovery_dir)).string();

    // A private base was checked above already; for the temporary directory this is where
    // kiv-runtime gets created and checked.
    TRY(private_dir(base));

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return fail("Could not compute the runtime directory key");
    auto dir = base / hex(digest, 8);
    TRY(private_dir(dir));

    // sun_path has 108 bytes on Linux, so a path of 107 characters still fits and one of 108 is
    // refused. Checking here reports the problem before the lock is touched.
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
    // Reached when the session directory is unset or fails the checks above. If password_home
    // gives nothing or a relative path, home_dir is asked instead; without either, the temporary
    // directory is the last resort.
    auto home = sys::password_home();
    if (!home || !home->is_absolute())
        home = sys::home_dir();
    if (home)
        return runtime_dir_for(*home / ".kiv-runtime", config_dir, recovery_dir);
    return runtime_dir_for(std::nullopt, config_dir, recovery_dir);
}

// ---- launches and their JSON form ----

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::shared_ptr<spdlog::logger> instance_log() {
    return sys::logger("kiv::instance");
}

// Writes a JSON string: quote and backslash escaped, the short escapes for \b \t \n \f \r,
// \u00xx for the other control bytes, everything else as its UTF-8 bytes.
Result<std::string> json_string(std::string_view bytes) {
    // A path on Linux may hold arbitrary bytes, but JSON text has to be UTF-8. The failure travels
    // up through the callers, so one such path fails the whole request or launch file.
    if (!sys::is_utf8(bytes))
        return fail("path contains invalid UTF-8 characters");
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '"';
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += digits[byte >> 4];
                out += digits[byte & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

// Text of a nlohmann error without its "[json.exception...] " prefix.
std::string json_error_text(const std::exception& error) {
    std::string text = error.what();
    if (text.starts_with("[json.exception.")) {
        auto end = text.find("] ");
        if (end != std::string::npos)
            text = text.substr(end + 2);
    }
    return text;
}

// Parses JSON, refusing a key given twice in one object and implausibly deep nesting.
Result<json> parse_json(std::string_view text) {
    // Holds one key set per open object: object_start pushes a set and object_end pops it, so the
    // last one belongs to the object being read. In {"a":{"a":1}} the keys land in different sets
    // and pass, while {"a":1,"a":2} records "a". The check is needed because the parser itself
    // accepts a repeated key and keeps a single value.
    std::vector<std::set<std::string>> keys;
    std::string duplicate;
    bool too_deep = false;
    auto check = [&](int depth, json::parse_event_t event, json& parsed) {
        if (depth > 16)
            too_deep = true;
        switch (event) {
        case json::parse_event_t::object_start:
            keys.emplace_back();
            break;
        case json::parse_event_t::object_end:
            if (!keys.empty())
                keys.pop_back();
            break;
        case json::parse_event_t::key:
            if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second &&
                duplicate.empty())
                duplicate = parsed.get<std::string>();
            break;
        default:
            break;
        }
        // Returning false makes the parser discard what it reads, so nothing more is stored once
        // the nesting is too deep. It does not end the parse or raise an error, which is why both
        // flags are tested after it.
        return !too_deep;
    };
    json value;
    try {
        value = json::parse(text.begin(), text.end(), check);
    } catch (const json::exception& error) {
        return fail(json_error_text(error));
    }
    if (too_deep)
        return fail("the JSON nests too deeply");
    if (!duplicate.empty())
        return fail("duplicate field `" + duplicate + "`");
    return value;
}

const char* type_name(const json& value) {
    return value.type_name();
}

Result<std::string> text_of(const json& value, std::string_view what) {
    if (!value.is_string())
        return fail("invalid type: " + std::string(type_name(value)) + ", expected " +
                    std::string(what));
    return value.get<std::string>();
}

Result<std::vector<std::filesystem::path>> path_list(const json& value) {
    if (!value.is_array())
        return fail("invalid type: " + std::string(type_name(value)) +
                    ", expected a list of paths");
    std::vector<std::filesystem::path> paths;
    paths.reserve(value.size());
    for (const auto& item : value)
        paths.emplace_back(TRY(text_of(item, "a path")));
    return paths;
}

template <class T> Result<T> unsigned_of(const json& value, std::string_view field) {
    // A parsed whole number that is not negative arrives as unsigned, and a signed integer passes
    // when it is zero or more. 1.0 is a floating-point number and is refused.
    if (!value.is_number_unsigned() &&
        !(value.is_number_integer() && value.get<std::int64_t>() >= 0))
        return fail("invalid type for `" + std::string(field) + "`: expected an unsigned number");
    auto number = value.get<std::uint64_t>();
    // Without this test the cast would wrap: for a token byte 255 passes, but 256 would turn into
    // 0.
    if (number > std::numeric_limits<T>::max())
        return fail("`" + std::string(field) + "` is out of range");
    return static_cast<T>(number);
}

Result<bool> bool_of(const json& value, std::string_view field) {
    if (!value.is_boolean())
        return fail("invalid type for `" + std::string(field) + "`: expected a boolean");
    return value.get<bool>();
}

Result<Token> token_of(const json& value) {
    // Each element must also fit in a byte, so a list of 32 numbers with a 300 among them fails as
    // well.
    if (!value.is_array() || value.size() != 32)
        return fail("`token` must be an array of 32 bytes");
    Token token{};
    for (size_t i = 0; i < 32; ++i)
        token[i] = TRY(unsigned_of<std::uint8_t>(value[i], "token"));
    return token;
}

std::string token_json(const Token& token) {
    std::string out = "[";
    for (size_t i = 0; i < token.size(); ++i) {
        if (i > 0)
            out += ',';
        out += std::to_string(token[i]);
    }
    out += ']';
    return out;
}

// Reads the variant from the sole key of the object, as in {"Paths":["/a"]}. The size test has to
// come before begin(), which must not be dereferenced on an empty object. Paths are taken as
// written, relative ones too; receive is where they are required to be absolute.
Result<OpenRequest> open_request_of(const json& value) {
    if (value.is_string())
        return fail("invalid type: string \"" + value.get<std::string>() +
                    "\", expected a launch object");
    if (!value.is_object() || value.size() != 1)
        return fail("invalid type: " + std::string(type_name(value)) +
                    ", expected an object with one launch variant");
    auto only = value.begin();
    const std::string& name = only.key();
    const json& payload = only.value();
    if (name == "Paths")
        return OpenRequest::from_paths(TRY(path_list(payload)));
    if (name == "Documents")
        return OpenRequest::from_documents(TRY(path_list(payload)));
    if (name == "RestoreSession") {
        if (!payload.is_object())
            return fail("invalid type: " + std::string(type_name(payload)) +
                        ", expected struct RestoreSession");
        if (!payload.contains("path"))
            return fail("missing field `path`");
        OpenRequest::RestoreSession session;
        session.path = TRY(text_of(payload.at("path"), "a path"));
        // A null is treated like an absent field, which matches to_json: it writes null when there
        // is no process to wait for.
        if (payload.contains("after") && !payload.at("after").is_null())
            session.after = TRY(unsigned_of<std::uint32_t>(payload.at("after"), "after"));
        return OpenRequest{session};
    }
    return fail("unknown variant `" + std::string(name) +
                "`, expected one of `Paths`, `Documents`, `RestoreSession`");
}

Result<std::string> list_json(const std::vector<std::filesystem::path>& paths) {
    std::string out = "[";
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i > 0)
            out += ',';
        out += TRY(json_string(paths[i].native()));
    }
    out += ']';
    return out;
}

std::string debug_path(const std::filesystem::path& path) {
    std::string out = "\"";
    for (char c : path.native()) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string debug_list(const std::vector<std::filesystem::path>& paths) {
    std::string out = "[";
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += debug_path(paths[i]);
    }
    return out + "]";
}

// Two paths name the same file when their components match: repeated and trailing
// separators and "." components make no difference, ".." does.
std::string path_key(const std::string& path) {
    // "/a//b/./c/" and "/a/b/c" both give "/a/b/c". In "/a/../b" the dots stay, because if "/a" is
    // a link its target's parent need not be the root, and the two paths may name different files.
    // The key is for comparing; receive keeps the path itself as it was sent.
    std::string key;
    if (path.starts_with('/'))
        key = "/";
    size_t i = 0;
    while (i < path.size()) {
        size_t end = path.find('/', i);
        if (end == std::string::npos)
            end = path.size();
        std::string_view part(path.data() + i, end - i);
        if (!part.empty() && part != ".") {
            if (!key.empty() && key.back() != '/')
                key += '/';
            key += part;
        }
        i = end + 1;
    }
    return key;
}

} // namespace

OpenRequest OpenRequest::from_paths(std::vector<std::filesystem::path> paths) {
    return {Paths{std::move(paths)}};
}

OpenRequest OpenRequest::from_documents(std::vector<std::filesystem::path> paths) {
    return {Documents{std::move(paths)}};
}

// Copies the paths whatever the variant; a session gives a list of one. The result no longer tells
// the variants apart, so callers that care look at kind as well.
std::vector<std::filesystem::path> OpenRequest::all_paths() const {
    if (auto* list = std::get_if<Paths>(&kind))
        return list->paths;
    if (auto* list = std::get_if<Documents>(&kind))
        return list->paths;
    return {std::get<RestoreSession>(kind).path};
}

std::string OpenRequest::debug() const {
    if (auto* list = std::get_if<Paths>(&kind))
        return "Paths(" + debug_list(list->paths) + ")";
    if (auto* list = std::get_if<Documents>(&kind))
        return "Documents(" + debug_list(list->paths) + ")";
    const auto& session = std::get<RestoreSession>(kind);
    return "RestoreSession { path: " + debug_path(session.path) +
           ", after: " + (session.after ? "Some(" + std::to_string(*session.after) + ")" : "None") +
           " }";
}

std::string debug(const std::vector<OpenRequest>& requests) {
    std::string out = "[";
    for (size_t i = 0; i < requests.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += requests[i].debug();
    }
    return out + "]";
}

// Makes every path absolute here, because the instance that receives it may run in another
// directory. With "/w" as the current directory "x//./y/" becomes "/w/x/y/" and "." becomes "/w";
// a path that starts with a slash is returned untouched. ".." is kept, since dropping it could
// change the file meant when links are involved. One empty path fails the whole request.
Result<OpenRequest> OpenRequest::absolute() const {
    std::optional<std::string> cwd;
    auto make = [&](const std::filesystem::path& path) -> Result<std::filesystem::path> {
        const std::string& text = path.native();
        if (text.empty())
            return fail("cannot make an empty path absolute");
        if (text.front() == '/')
            return path;
        // The current directory is read at the first relative path and reused for the others, so a
        // request of absolute paths succeeds even when it cannot be read.
        if (!cwd) {
            std::error_code error;
            auto here = std::filesystem::current_path(error);
            if (error)
                return fail(Error("the current directory: " + error.message()));
            cwd = here.native();
        }
        std::string out = *cwd;
        size_t i = 0;
        while (i < text.size()) {
            size_t end = text.find('/', i);
            if (end == std::string::npos)
                end = text.size();
            std::string_view part(text.data() + i, end - i);
            if (!part.empty() && part != ".") {
                if (out.empty() || out.back() != '/')
                    out += '/';
                out += part;
            }
            i = end + 1;
        }
        // The loop drops a trailing slash, but it says that the path must be a directory, so it is
        // put back.
        if (text.back() == '/' && (out.empty() || out.back() != '/'))
            out += '/';
        return std::filesystem::path(out);
    };
    if (auto* session = std::get_if<RestoreSession>(&kind))
        return OpenRequest{RestoreSession{TRY(make(session->path)), session->after}};
    std::vector<std::filesystem::path> made;
    for (const auto& path : all_paths())
        made.push_back(TRY(make(path)));
    if (std::holds_alternative<Paths>(kind))
        return from_paths(std::move(made));
    return from_documents(std::move(made));
}

// Splits a long list into pieces that fit in one frame each; forward_all sends them as continued
// frames and receive joins them again. Directories move to the front, and both groups keep their
// order: {f1, d1, f2, d2} is walked as {d1, d2, f1, f2}. A session stays in one piece. An empty
// list gives one empty piece, since with none a launch without paths would not be sent at all.
Result<std::vector<OpenRequest>> OpenRequest::batches() const {
    if (std::holds_alternative<RestoreSession>(kind))
        return std::vector<OpenRequest>{*this};
    bool documents = std::holds_alternative<Documents>(kind);
    auto same = [&](std::vector<std::filesystem::path> paths) {
        return documents ? from_documents(std::move(paths)) : from_paths(std::move(paths));
    };
    auto paths = all_paths();
    if (paths.empty())
        return std::vector<OpenRequest>{same({})};
    std::vector<std::filesystem::path> walk;
    std::vector<std::filesystem::path> others;
    for (const auto& path : paths) {
        struct stat info {};
        // stat follows links, so a link to a directory counts as one. A path that cannot be
        // examined goes with the others and is not dropped.
        if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            walk.push_back(path);
        else
            others.push_back(path);
    }
    walk.insert(walk.end(), others.begin(), others.end());

    // A frame's envelope takes at most 256 bytes of the 1 MiB.
    constexpr size_t kBatchLimit = 1048320;
    std::vector<OpenRequest> result;
    std::vector<std::filesystem::path> batch;
    size_t running = 0;
    for (auto& path : walk) {
        // Measured in its JSON form, with quotes and escapes, because that is what fills the
        // frame. "/a" takes four bytes, and one more is counted for the comma.
        size_t size = TRY(json_string(path.native())).size();
        if (size > kBatchLimit - 1)
            return fail("Path is too long to open");
        if (!batch.empty() && running + size + 1 > kBatchLimit) {
            result.push_back(same(std::move(batch)));
            // A moved-from vector may hold anything, so it is cleared before it is filled again.
            batch.clear();
            running = 0;
        }
        batch.push_back(std::move(path));
        running += size + 1;
    }
    // Each pass above ends by adding a path, so this last batch holds at least one.
    result.push_back(same(std::move(batch)));
    return result;
}

Result<std::string> to_json(const OpenRequest& request) {
    if (auto* list = std::get_if<OpenRequest::Paths>(&request.kind))
        return "{\"Paths\":" + TRY(list_json(list->paths)) + "}";
    if (auto* list = std::get_if<OpenRequest::Documents>(&request.kind))
        return "{\"Documents\":" + TRY(list_json(list->paths)) + "}";
    const auto& session = std::get<OpenRequest::RestoreSession>(request.kind);
    return "{\"RestoreSession\":{\"path\":" + TRY(json_string(session.path.native())) +
           ",\"after\":" + (session.after ? std::to_string(*session.after) : "null") + "}}";
}

Result<std::string> to_json(const std::vector<OpenRequest>& requests) {
    std::string out = "[";
    for (size_t i = 0; i < requests.size(); ++i) {
        if (i > 0)
            out += ',';
        out += TRY(to_json(requests[i]));
    }
    return out + "]";
}

Result<OpenRequest> parse_open_request(std::string_view text) {
    return open_request_of(TRY(parse_json(text)));
}

// A single malformed launch fails the whole list, so a caller does not get part of it.
Result<std::vector<OpenRequest>> parse_open_requests(std::string_view text) {
    json value = TRY(parse_json(text));
    if (!value.is_array())
        return fail("invalid type: " + std::string(type_name(value)) +
                    ", expected a list of launches");
    std::vector<OpenRequest> requests;
    for (const auto& item : value)
        requests.push_back(TRY(open_request_of(item)));
    return requests;
}

std::string to_json(const Endpoint& endpoint) {
    return "{\"address\":\"Socket\",\"token\":" + token_json(endpoint.token) +
           ",\"pid\":" + std::to_string(endpoint.pid) +
           ",\"ready\":" + (endpoint.ready ? "true" : "false") + "}";
}

// The address may be written as "Socket" or as {"Socket":null}; both name the same variant.
// address and token are required, while pid and ready keep Endpoint's defaults when absent. Other
// fields are ignored.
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

// Replaces instance.json in one step: the text goes into a new temporary file in the same
// directory, which is then renamed over the old one. A reader therefore sees the old endpoint or
// the new one, not half of either. After the file is created, each failure removes it again. The
// primary calls this twice, first with ready false and later with true.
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
        // sizeof counts the closing NUL, hence the minus one. With 62 characters, a byte of 64
        // picks index 2, the letter c.
        for (auto byte : noise)
            name += alphabet[byte % (sizeof alphabet - 1)];
        temporary = dir / name;
        // O_EXCL refuses a name that is already taken, and the loop then draws another; any other
        // error ends the attempt at once.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST)
            return fail(Error::from_errno(temporary.string()));
    }
    if (fd < 0)
        return fail(Error::from_errno(temporary.string(), EEXIST));
    sys::Fd file(fd);
    // The error code comes in as an argument because closing and unlinking may overwrite errno
    // before the message is built.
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
        // A write of zero bytes sets no errno, so EIO is reported; treating it as progress would
        // loop without end.
        if (written <= 0)
            return failed(written < 0 ? errno : EIO);
        rest.remove_prefix(static_cast<size_t>(written));
    }
    // close can report a write error that came late, and then the file must not replace the
    // endpoint. release gives up ownership first, so the descriptor is not closed a second time.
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
    // Wrapped in a function so that a failure at any stage, from the directory check to the JSON,
    // gets the same context at the one return below.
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

Result<std::string> to_json(const Request& request) {
    std::string out;
    out.reserve(128);
    out += "{\"token\":";
    out += token_json(request.token);
    out += ",\"open\":";
    out += TRY(to_json(request.open));
    out += ",\"last\":";
    out += request.last ? "true" : "false";
    out += ",\"next\":";
    out += request.next ? "true" : "false";
    out += ",\"within_ms\":";
    out += request.within_ms ? std::to_string(*request.within_ms) : "null";
    out += ",\"handed\":";
    out += request.handed ? "true" : "false";
    out += '}';
    return out;
}

// token and open are required, and the other fields keep Request's defaults when absent. The token
// is merely decoded here; receive compares it.
Result<Request> parse_request(std::string_view text) {
    json value = TRY(parse_json(text));
    if (!value.is_object())
        return fail("invalid type: " + std::string(type_name(value)) + ", expected struct Request");
    if (!value.contains("token"))
        return fail("missing field `token`");
    if (!value.contains("open"))
        return fail("missing field `open`");
    Request request;
    request.token = TRY(token_of(value.at("token")));
    request.open = TRY(open_request_of(value.at("open")));
    if (value.contains("last"))
        request.last = TRY(bool_of(value.at("last"), "last"));
    if (value.contains("next"))
        request.next = TRY(bool_of(value.at("next"), "next"));
    if (value.contains("within_ms") && !value.at("within_ms").is_null())
        request.within_ms = TRY(unsigned_of<std::uint64_t>(value.at("within_ms"), "within_ms"));
    if (value.contains("handed"))
        request.handed = TRY(bool_of(value.at("handed"), "handed"));
    return request;
}

// ---- the launch request protocol ----

namespace {

// The length prefix of a frame, highest byte first, as receive puts it together again. 258 gives
// the bytes 0, 0, 1 and 2.
std::string be32(std::uint32_t value) {
    std::string out(4, '\0');
    out[0] = static_cast<char>(value >> 24);
    out[1] = static_cast<char>(value >> 16);
    out[2] = static_cast<char>(value >> 8);
    out[3] = static_cast<char>(value);
    return out;
}

std::chrono::microseconds micros(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::microseconds>(duration);
}

// Fills exactly `count` bytes by the deadline.
Status read_until(int fd, char* buffer, size_t count, Clock::time_point deadline) {
    size_t have = 0;
    while (have < count) {
        // The time left is worked out anew before each recv, so data that trickles in does not
        // extend the deadline.
        auto left = deadline - Clock::now();
        if (left < Clock::duration::zero())
            return fail("Launch request timed out");
        if (left == Clock::duration::zero())
            return fail(Error::from_errno("a receive time-out of zero", EINVAL));
        // A socket time-out of zero means no limit at all, so a rest below one microsecond is
        // raised to one.
        TRY(sys::set_receive_timeout(fd, std::max(micros(left), std::chrono::microseconds(1))));
        ssize_t got = ::recv(fd, buffer + have, count - have, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return fail(Error::from_errno("Launch request timed out", errno));
            return fail(Error::os());
        }
        // recv returns zero when the client has closed its side, and bytes are still due here. For
        // a count of zero the loop is not entered, so an empty body gets past this function and
        // fails in the JSON parser.
        if (got == 0)
            return fail("Incomplete launch request");
        have += static_cast<size_t>(got);
    }
    return ok();
}

bool absolute_paths(const OpenRequest& request) {
    for (const auto& path : request.all_paths())
        if (path.empty() || path.native().front() != '/')
            return false;
    return true;
}

// A session matches nothing, not even another session, so it cannot be continued by a further
// frame. list_of depends on this test having passed: std::get would throw for a session.
bool same_list_kind(const OpenRequest& a, const OpenRequest& b) {
    return (std::holds_alternative<OpenRequest::Paths>(a.kind) &&
            std::holds_alternative<OpenRequest::Paths>(b.kind)) ||
           (std::holds_alternative<OpenRequest::Documents>(a.kind) &&
            std::holds_alternative<OpenRequest::Documents>(b.kind));
}

std::vector<std::filesystem::path>& list_of(OpenRequest& request) {
    if (auto* list = std::get_if<OpenRequest::Paths>(&request.kind))
        return list->paths;
    return std::get<OpenRequest::Documents>(request.kind).paths;
}

// Serves one connection to its end: collects its launches, then queues them all at once.
Status receive(int fd, const Token& token, RequestSender& sender, Shutdown& shutdown) {
    TRY(sys::set_send_timeout(fd, std::chrono::seconds(2)));
    const auto start = Clock::now();
    // Three limits run side by side: 2 s for a frame, 10 s for the frames of one launch and 60 s
    // for the connection. The first frame may shorten the last one: within_ms of 1500 leaves 1.5 s
    // from the start, while 90000 changes nothing. The value is capped at one hour before it is
    // added, so a huge number cannot overflow the time arithmetic.
    auto overall = start + 60s;
    auto group_deadline = start + 10s;
    std::uint64_t group_size = 0;
    std::vector<OpenRequest> launches;
    // The path keys of each collected launch, for merging continued frames.
    std::vector<std::unordered_set<std::string>> seen;
    bool handed = false;
    std::string body;

    while (true) {
        auto frame_deadline = std::min(Clock::now() + 2s, overall);
        char header[4];
        TRY(read_until(fd, header, 4, frame_deadline));
        std::uint32_t length =
            (static_cast<std::uint32_t>(static_cast<unsigned char>(header[0])) << 24) |
            (static_cast<std::uint32_t>(static_cast<unsigned char>(header[1])) << 16) |
            (static_cast<std::uint32_t>(static_cast<unsigned char>(header[2])) << 8) |
            static_cast<std::uint32_t>(static_cast<unsigned char>(header[3]));
        // Tested before the resize, so that an announced length alone cannot make the process
        // reserve that much memory.
        if (length > kMaxFrame)
            return fail("Launch request is too large");
        body.resize(length);
        TRY(read_until(fd, body.data(), length, frame_deadline));
        Request request = TRY(parse_request(body));
        // Constant time: how long the comparison takes tells nothing about the token.
        if (CRYPTO_memcmp(request.token.data(), token.data(), token.size()) != 0)
            return fail("Invalid launch request");
        if (!absolute_paths(request.open))
            return fail("Invalid launch request");
        // The hand-over flag and the time limit count in the first frame; in later frames they are
        // ignored.
        bool first = launches.empty();
        if (first) {
            handed = request.handed;
            if (request.within_ms)
                overall =
                    std::min(overall, start + std::chrono::milliseconds(std::min<std::uint64_t>(
                                                  *request.within_ms, 3600000)));
        }
        // next starts a further launch, which gets a fresh ten seconds and a fresh size count. A
        // frame without it belongs to the current launch and is refused once that launch's time is
        // over.
        if (request.next) {
            group_deadline = Clock::now() + 10s;
            group_size = 0;
        } else if (Clock::now() > group_deadline) {
            return fail("Launch request timed out");
        }
        group_size += length;
        // The limit is 16 MiB of frame bodies for one launch, however many frames it is split
        // into.
        if (group_size > 16777216)
            return fail("Launch request is too large");

        if (first || request.next) {
            if (!first && launches.size() > kMaxWaiting)
                return fail("Too many launches in one request");
            // For a session the set stays empty: no frame can continue it, but seen must keep one
            // entry per launch.
            std::unordered_set<std::string> keys;
            if (!std::holds_alternative<OpenRequest::RestoreSession>(request.open.kind))
                for (const auto& path : request.open.all_paths())
                    keys.insert(path_key(path.native()));
            launches.push_back(std::move(request.open));
            seen.push_back(std::move(keys));
        } else {
            auto& last = launches.back();
            if (!same_list_kind(last, request.open))
                return fail("Mixed launch request");
            auto& paths = list_of(last);
            // insert reports false for a key that is already there, so a path known under another
            // spelling is skipped. After "/a/b", a continued frame with "/a//b" adds nothing.
            for (auto& path : list_of(request.open))
                if (seen.back().insert(path_key(path.native())).second)
                    paths.push_back(std::move(path));
        }
        if (request.last)
            break;
    }

    // Held until the launches are queued. The destructor takes the same gate to set quitting, so a
    // connection either queues before that, and its launches are drained for the successor, or is
    // refused here. Releasing it earlier would let launches arrive in a queue that has already
    // been emptied.
    std::lock_guard gate(shutdown.gate);
    if (shutdown.quitting)
        return fail("Kiv is quitting");
    // Launches handed over by a quitting instance are exempt from the limit, since they had been
    // accepted once already.
    if (!handed && sender.waiting() + launches.size() > kMaxWaiting)
        return fail("Kiv has too many launches waiting");
    {
        std::lock_guard lease(shutdown.lease);
        // remaining counts the launches a predecessor still has to send. Until they are in, or
        // until has passed, other clients are told to try again, which keeps the older launches
        // ahead of the new ones. With 3 remaining, a connection handing over 2 leaves 1. The min
        // stops the unsigned count from wrapping when more arrive than were announced.
        if (shutdown.remaining != 0) {
            if (Clock::now() < shutdown.until) {
                if (!handed)
                    return fail("Kiv is still taking in launches handed over to it; try again");
                shutdown.remaining -= std::min<std::uint64_t>(shutdown.remaining, launches.size());
            } else {
                instance_log()->warn(
                    "The launches handed over never came; the door opens to others");
                shutdown.remaining = 0;
            }
        }
    }
    // The acknowledgement goes first and the launches are queued together after it: a
    // client told of a failure never finds part of its launches opened, so its retry
    // opens nothing twice. While `gate` is held and the instance is not quitting, the
    // instance keeps a receiver, so queueing cannot fail.
    TRY(sys::send_all(fd, std::string_view("\x01", 1)));
    if (auto queued = sender.send_all(std::move(launches)); !queued)
        instance_log()->warn("Could not queue an acknowledged launch: {}",
                             queued.error().alternate());
    return ok();
}

// Linux allows 15 characters plus the NUL; a longer name is rejected, and the result is not looked
// at.
void name_thread(const char* name) {
    ::pthread_setname_np(::pthread_self(), name);
}

// What the listener thread works with, moved into it at its start. It owns the listening socket,
// while stop_read belongs to the Instance, whose destructor joins the thread before closing it.
// sender has to be set before serve runs, because admit dereferences it without a test.
struct ListenerState {
    sys::Fd listening;
    int stop_read = -1;
    Token token{};
    std::optional<RequestSender> sender;
    std::shared_ptr<Shutdown> shutdown;
    std::shared_ptr<Readers> readers;
};

void admit(sys::Fd connection, const ListenerState& state,
           const std::shared_ptr<std::atomic<size_t>>& active) {
    // The connection is counted before the comparison. When kMaxReaders are active already, the
    // count is put back, and the connection closes as it goes out of scope, which the client sees
    // as an end without an answer.
    if (active->fetch_add(1) >= kMaxReaders) {
        active->fetch_sub(1);
        instance_log()->debug("Dropped a launch request: too many clients");
        return;
    }
    // Lets a later call recognise that this thread has finished and join it without a wait. The
    // thread gets its own copies of the token and the sender and shares the rest, so it needs
    // nothing of ListenerState once admit returns.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread reader;
    try {
        reader = std::thread([fd = connection.release(), token = state.token,
                              sender = *state.sender, shutdown = state.shutdown, active,
                              done]() mutable {
            name_thread("kiv-launch");
            sys::Fd owned(fd);
            if (auto served = receive(owned.get(), token, sender, *shutdown); !served)
                instance_log()->debug("Rejected launch request: {}", served.error().alternate());
            // Closing comes before the slot is given back, so a finished connection does not stay
            // open beside its replacement. done is set last: whoever sees it can expect join to
            // return almost at once.
            owned.reset();
            active->fetch_sub(1);
            done->store(true);
        });
    } catch (const std::system_error& error) {
        active->fetch_sub(1);
        instance_log()->warn("Could not read a launch request: {}", error.what());
        return;
    }
    std::lock_guard lock(state.readers->mutex);
    auto& list = state.readers->list;
    // Joins the finished readers, so that the list does not grow with each connection served.
    // Readers still at work stay in it for the destructor to join.
    for (auto it = list.begin(); it != list.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = list.erase(it);
        } else {
            ++it;
        }
    }
    list.push_back({std::move(reader), std::move(done)});
}

// Accepts connections until told to stop. poll waits without a time limit on the listening socket
// and on a pipe; the byte the destructor writes to that pipe wakes it when no client comes. A
// connection must come from a process of the same user before admit gives it a thread, and one
// that fails the test is closed as it goes out of scope.
void serve(ListenerState state) {
    name_thread("kiv-launches");
    auto active = std::make_shared<std::atomic<size_t>>(0);
    const uid_t me = ::geteuid();
    while (true) {
        pollfd entries[2] = {{state.listening.get(), POLLIN, 0}, {state.stop_read, POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            instance_log()->warn("Could not wait for a launch request: {}", std::strerror(errno));
            std::this_thread::sleep_for(100ms);
            continue;
        }
        if (entries[1].revents != 0)
            break;
        sys::Fd connection(::accept4(state.listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
        // The readers use blocking calls bounded by socket time-outs, so the connection is put
        // into blocking mode. A failed accept is turned into a Status too, and both failures are
        // handled together below.
        Status accepted =
            connection ? sys::set_nonblocking(connection.get(), false) : Status(fail(Error::os()));
        if (!accepted) {
            int code = accepted.error().os_code();
            if (state.shutdown->quitting)
                break;
            // There is no connection after all, for instance because the client left between poll
            // and accept. That is no reason for a warning or a pause.
            if (code == EAGAIN || code == EWOULDBLOCK)
                continue;
            instance_log()->warn("Could not receive a launch request: {}",
                                 accepted.error().alternate());
            // After a failure that lasts, such as a full descriptor table, poll reports the
            // waiting client again at once. The pause keeps the loop from spinning and filling the
            // log.
            std::this_thread::sleep_for(100ms);
            continue;
        }
        if (state.shutdown->quitting)
            break;
        // Only this user's own processes may hand launches in.
        auto peer = sys::peer_uid(connection.get());
        if (!peer || *peer != me) {
            instance_log()->debug("Refused a launch request from another user");
            continue;
        }
        admit(std::move(connection), state, active);
    }
}

std::optional<timespec> mtime_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return info.st_mtim;
}

timespec wall_now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

timespec plus_seconds(timespec time, time_t seconds) {
    time.tv_sec += seconds;
    return time;
}

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// A reservation is a lock modification time from now up to 23 s ahead.
bool reserved(const std::filesystem::path& lock) {
    auto time = mtime_of(lock);
    if (!time || time->tv_nsec < 0 || time->tv_nsec >= 1000000000)
        return false;
    // Both ends of the range count. The writers stamp 22 s ahead, so 23 leaves a second of slack.
    // A lock stamped 12:00:10 is reserved at 12:00:00 and no longer at 12:00:11. A time an hour
    // ahead, perhaps from a changed clock, is no reservation and holds nobody back.
    timespec now = wall_now();
    return !before(*time, now) && !before(plus_seconds(now, 23), *time);
}

// Errors that may go away by waiting. become_primary tries its socket again after one of these and
// gives up at once on others.
bool transient(int code) {
    return code == EINTR || code == EAGAIN || code == EWOULDBLOCK || code == EBUSY ||
           code == ENOMEM || code == ENOBUFS || code == EMFILE || code == ENFILE;
}

std::optional<std::filesystem::path> running_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return path;
}

} // namespace

// Sends all requests over one connection and waits for a single byte, so they are accepted or
// refused together. Two flags mark the structure: next on the first frame of each request after
// the first, last on the final frame. Two requests of two frames and one frame give neither flag,
// neither flag, then both. Any failure is returned without a retry; connect_with and hand_off
// repeat the call.
Status forward_all(const std::filesystem::path& dir, const std::vector<OpenRequest>& requests,
                   Clock::time_point deadline, bool handed) {
    Endpoint endpoint = TRY(read_endpoint(dir));
    std::vector<std::vector<OpenRequest>> groups;
    size_t frames = 0;
    for (const auto& request : requests) {
        // Done before connecting, so a path that cannot be sent fails the call before the instance
        // has received anything.
        groups.push_back(TRY(TRY(request.absolute()).batches()));
        frames += groups.back().size();
    }
    sys::Fd socket = TRY(sys::connect_unix(dir / "sock", 2000ms));
    // The directory is private, but the socket must also be served by this user.
    if (uid_t peer = TRY(sys::peer_uid(socket.get())); peer != ::geteuid())
        return fail("the socket of the running Kiv belongs to another user");

    // A single frame gets 2 s; more frames get 10 s per request up to 60 s, so three requests have
    // 30 s. The caller's deadline may cut this further.
    Clock::duration budget =
        frames <= 1
            ? Clock::duration(2s)
            : Clock::duration(std::min<size_t>(groups.size() * 10, 60) * std::chrono::seconds(1));
    auto now = Clock::now();
    if (deadline < now)
        return fail("Out of time to forward the launch");
    budget = std::min(budget, deadline - now);
    const auto start = Clock::now();
    TRY(sys::set_send_timeout(socket.get(), std::chrono::seconds(2)));
    size_t k = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        for (size_t i = 0; i < groups[g].size(); ++i, ++k) {
            Request request;
            request.token = endpoint.token;
            request.open = groups[g][i];
            request.last = k + 1 == frames;
            request.next = i == 0 && g > 0;
            // The receiver learns how long this side will go on sending and stops collecting at
            // about the same time, so it is less likely to open launches whose sender has given up
            // and may try elsewhere.
            if (k == 0)
                request.within_ms = static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(budget).count());
            request.handed = handed;
            std::string body = TRY(to_json(request));
            if (body.size() > kMaxFrame)
                return fail("Too many paths to open");
            TRY(sys::send_all(socket.get(), be32(static_cast<std::uint32_t>(body.size()))));
            TRY(sys::send_all(socket.get(), body));
        }
    }
    // The two extra seconds let a receiver that used up the budget still send its answer. If they
    // are spent as well, the floor of 1 ms stands in, since a time-out of zero would mean waiting
    // without a limit.
    auto left = start + budget + 2s - Clock::now();
    TRY(sys::set_receive_timeout(socket.get(),
                                 std::max(micros(left), std::chrono::microseconds(1000))));
    char reply = 0;
    while (true) {
        ssize_t got = ::recv(socket.get(), &reply, 1, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(Error::os());
        // receive sends no refusal: when it fails, the connection is closed, which arrives here as
        // zero bytes.
        if (got == 0)
            return fail("the running Kiv closed the connection without an answer");
        break;
    }
    if (reply != 0x01)
        return fail("Kiv rejected the launch request");
    return ok();
}

// ---- election ----

std::optional<timespec> refresh_hand_off(const std::filesystem::path& dir) {
    // Reserves the lock for 22 s from now through its modification time; UTIME_OMIT leaves the
    // access time alone. The lock need not be held for this, and a lock file that does not exist
    // is not created.
    auto path = dir / "instance.lock";
    sys::Fd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    auto failed = [&](int code) -> std::optional<timespec> {
        instance_log()->warn("Could not keep the lock reserved for the hand-off: {}",
                             std::strerror(code));
        return std::nullopt;
    };
    if (!file)
        return failed(errno);
    timespec times[2] = {{0, UTIME_OMIT}, plus_seconds(wall_now(), 22)};
    if (::futimens(file.get(), times) != 0)
        return failed(errno);
    // Read back and not computed, because the file system may store the time more coarsely than it
    // was given. clear_hand_off compares it down to the nanosecond.
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return failed(errno);
    return info.st_mtim;
}

void clear_hand_off(const std::filesystem::path& dir, const std::optional<timespec>& stored) {
    if (!stored)
        return;
    auto path = dir / "instance.lock";
    sys::Fd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file)
        return;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return;
    // Ends the reservation just when it is still the one the caller made; a later stamp belongs to
    // a newer hand-off and must stay. The present time is in the past a moment later, so reserved
    // then answers false.
    if (info.st_mtim.tv_sec == stored->tv_sec && info.st_mtim.tv_nsec == stored->tv_nsec) {
        timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
        ::futimens(file.get(), times);
    }
}

namespace {

// Sets up the listening primary once the lock is held; `lock` is consumed.
Result<Connection> become_primary(const std::filesystem::path& dir, sys::Fd lock,
                                  std::vector<OpenRequest> handed_requests, std::uint64_t expected,
                                  bool handed) {
    auto bind_deadline = Clock::now() + 2s;
    auto socket_path = dir / "sock";
    sys::Fd listening;
    // The lock is held, so a socket file found here was left by an instance that is gone. It has
    // to be unlinked before each try, because a socket cannot be bound to a name that exists.
    while (true) {
        ::unlink(socket_path.c_str());
        auto made = sys::listen_unix(socket_path);
        if (made) {
            listening = std::move(*made);
            break;
        }
        int code = made.error().os_code();
        if (code != 0 && transient(code)) {
            if (Clock::now() < bind_deadline) {
                std::this_thread::sleep_for(50ms);
                continue;
            }
            return fail(
                std::move(made.error()).context("Kiv could not listen for launches; try again"));
        }
        // A process with handed launches must not go on without a listener, since the rest are to
        // reach it through the socket. Any other process opens alone: it gets an empty Connection,
        // and the lock is released on return, so a later start can win it.
        if (handed)
            return fail(std::move(made.error())
                            .context("Kiv could not listen for the launches handed to it"));
        instance_log()->warn("Kiv opens alone: {}", made.error().alternate());
        return Connection{};
    }

    auto instance = std::make_unique<Instance>();
    if (::getentropy(instance->token.data(), instance->token.size()) != 0)
        return fail(Error::os().context("Could not draw an access token"));
    auto [sender, receiver] = RequestChannel::make();
    // Queued before the listener thread exists, so these launches come ahead of anything a client
    // sends.
    for (auto& request : handed_requests)
        if (auto pushed = sender.send(std::move(request)); !pushed)
            instance_log()->warn("Could not take up a launch handed over: {}",
                                 pushed.error().alternate());
    instance->dir = dir;
    instance->pid = static_cast<std::uint32_t>(::getpid());
    // The endpoint must be in place before the reservation ends on the next lines. Starters that
    // waited for it will fail to lock, read this file and connect; otherwise they could find the
    // predecessor's endpoint or none. ready stays false until publish_ready.
    TRY(publish(dir, Endpoint{Address::Socket, instance->token, instance->pid, false}));
    timespec now[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    ::futimens(lock.get(), now);

    instance->shutdown = std::make_shared<Shutdown>();
    instance->shutdown->remaining = expected;
    instance->shutdown->until = Clock::now() + 180s;
    instance->readers = std::make_shared<Readers>();
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
        return fail(Error::os());
    instance->stop_read = pipe_ends[0];
    instance->stop_write = pipe_ends[1];

    ListenerState state;
    state.listening = std::move(listening);
    state.stop_read = instance->stop_read;
    state.token = instance->token;
    state.sender = sender;
    state.shutdown = instance->shutdown;
    state.readers = instance->readers;
    sender.close();
    try {
        instance->listener = std::thread(serve, std::move(state));
    } catch (const std::system_error& error) {
        return fail(Error(error.what()).context("Could not start the launch listener"));
    }
    // Looked up now, while the link still names the file that was started. If that file is
    // replaced during the run, Linux marks the link's text as deleted, and no successor could be
    // started from it.
    instance->executable = running_executable();
    // The Instance keeps the receiver as well as the caller: its destructor drains the launches
    // that the application has not taken by then.
    instance->queue = receiver;
    // The lock lasts as long as the descriptor is open, so it moves to the Instance. Letting the
    // local owner close it would free the lock for the next process to win.
    instance->lock_fd = lock.release();
    Connection connection;
    connection.kind = Connection::Kind::Primary;
    connection.instance = std::move(instance);
    connection.requests = std::move(receiver);
    return connection;
}

} // namespace

// Decides whether this process becomes the instance or passes its launch on. It loops until it
// gets the lock, the holder accepts the launches, or the time for retries is over. When
// forwarding, request goes first and the handed ones follow. When it wins, just the handed ones
// are queued, so the caller still has request to open itself. Without become_primary_mode a won
// lock is dropped again and an empty Connection returned.
Result<Connection> connect_with(const std::filesystem::path& dir, const OpenRequest& request,
                                bool become_primary_mode, std::vector<OpenRequest> handed_requests,
                                std::uint64_t expected, bool handed, int lock_fd) {
    sys::Fd inherited(lock_fd);
    TRY(private_dir(dir));
    auto lock_path = dir / "instance.lock";
    sys::Fd lock;
    // The inherited descriptor is used when device and inode show that it is the file the path
    // names now. If the lock file was replaced, holding the old one would exclude nobody, so the
    // path is opened afresh.
    if (inherited) {
        struct stat held {
        }, named{};
        if (::fstat(inherited.get(), &held) == 0 && ::stat(lock_path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            lock = std::move(inherited);
        inherited.reset();
    }
    if (!lock) {
        lock.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!lock)
            return fail(Error::from_errno(lock_path.string()));
    }

    const auto start = Clock::now();
    auto retry_deadline = start + 5s;
    const auto reservation_deadline = start + 23s;
    while (true) {
        // A reserved lock may look free while a quitting instance starts its successor, and taking
        // it would put this process in front of the handed launches. So a starter waits, 23 s at
        // the longest, and the retry limit moves along to leave it five seconds afterwards. A
        // process with handed launches is the one the reservation is for and does not wait.
        if (!handed && Clock::now() < reservation_deadline && reserved(lock_path)) {
            retry_deadline = std::max(retry_deadline, Clock::now() + 5s);
            std::this_thread::sleep_for(25ms);
            continue;
        }
        // flock belongs to the open file and not to the process. On a descriptor inherited from
        // the predecessor, which shares its open file, the call succeeds at once; on one opened
        // here it fails with EWOULDBLOCK while another process has the lock.
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            if (!become_primary_mode)
                return Connection{};
            return become_primary(dir, std::move(lock), std::move(handed_requests), expected,
                                  handed);
        }
        if (errno != EWOULDBLOCK)
            return fail(Error::from_errno(lock_path.string()));
        std::vector<OpenRequest> all{request};
        all.insert(all.end(), handed_requests.begin(), handed_requests.end());
        auto forwarded = forward_all(dir, all, Clock::now() + 60s, handed);
        if (forwarded) {
            Connection connection;
            connection.kind = Connection::Kind::Forwarded;
            return connection;
        }
        // The holder may have the lock but not yet an endpoint, or may be about to quit. Each new
        // round tries the lock again first, so if the holder has gone this process can take its
        // place.
        if (Clock::now() < retry_deadline) {
            std::this_thread::sleep_for(25ms);
            continue;
        }
        return fail(
            std::move(forwarded.error())
                .context("The running Kiv did not accept the request; close it and try again"));
    }
}

// ---- the running instance ----

namespace {

// Guards the pointer below. ready, hold, clear_held and restore_first do nothing while no instance
// is installed, so they can be called in a process that opened alone.
std::mutex running_mutex;
std::unique_ptr<Instance> running;

} // namespace

// Reached through ready(), with running_mutex held. A predecessor in hand_off polls the endpoint
// for this change before it sends further launches. If writing fails, the file goes on saying
// false, and the predecessor waits until its time limit.
void Instance::publish_ready() {
    ready = true;
    if (auto published = publish(dir, Endpoint{Address::Socket, token, pid, true}); !published)
        instance_log()->warn("Could not publish the endpoint as ready: {}",
                             published.error().alternate());
}

void install(std::unique_ptr<Instance> instance) {
    std::lock_guard lock(running_mutex);
    running = std::move(instance);
}

void ready() {
    std::lock_guard lock(running_mutex);
    if (running)
        running->publish_ready();
}

// Keeps a launch that is no longer in the queue. If the instance quits before clear_held, the
// launch goes to the successor ahead of the queued ones. A second call replaces the first launch.
void hold(OpenRequest request) {
    std::lock_guard lock(running_mutex);
    if (running)
        running->held = std::move(request);
}

void clear_held() {
    std::lock_guard lock(running_mutex);
    if (running)
        running->held.reset();
}

// Puts a session restore before everything else the successor gets. This process's id goes along
// and ends up as its --after-exit argument.
void restore_first(const std::filesystem::path& path) {
    std::lock_guard lock(running_mutex);
    if (running)
        running->restore =
            OpenRequest{OpenRequest::RestoreSession{path, static_cast<std::uint32_t>(::getpid())}};
}

void quit() {
    std::unique_ptr<Instance> taken;
    {
        std::lock_guard lock(running_mutex);
        // Once the pointer is taken, a second quit or a late ready finds nothing and does nothing.
        taken = std::move(running);
    }
    // The teardown runs outside the lock: it may take a while handing launches on.
    taken.reset();
}

// ---- hand-off of waiting launches to a successor ----

namespace {

size_t count_of(const std::deque<std::vector<OpenRequest>>& runs) {
    size_t total = 0;
    for (const auto& run : runs)
        total += run.size();
    return total;
}

std::vector<OpenRequest> flatten(std::vector<OpenRequest> first,
                                 const std::deque<std::vector<OpenRequest>>& runs) {
    for (const auto& run : runs)
        first.insert(first.end(), run.begin(), run.end());
    return first;
}

Result<std::filesystem::path> write_launch_file(const std::filesystem::path& dir,
                                                const std::vector<OpenRequest>& launches) {
    // handed_launch refuses a file with more launches than this, so such a file must not be
    // written.
    if (launches.size() > kMaxWaiting)
        return fail("Too many launches for one Kiv");
    std::string text = TRY(to_json(launches));
    TRY(private_dir(dir));
    static constexpr char alphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::array<unsigned char, 6> noise{};
        if (::getentropy(noise.data(), noise.size()) != 0)
            return fail(Error::os());
        std::string name = "launch-";
        for (auto byte : noise)
            name += alphabet[byte % (sizeof alphabet - 1)];
        auto path = dir / (name + ".json");
        // A false result means that the name is taken, and the next round draws another. Other
        // errors leave through TRY. The prefix and the ending of the name are what handed_launch
        // looks for.
        if (TRY(sys::create_new_file(path, text, 0600)))
            return path;
    }
    return fail(Error::from_errno("a launch file", EEXIST));
}

void remove_file(std::optional<std::filesystem::path>& file) {
    if (file)
        ::unlink(file->c_str());
    file.reset();
}

Result<pid_t> spawn_successor(const std::filesystem::path& executable,
                              const std::vector<std::string>& args, int lock_fd) {
    std::vector<std::string> full{executable.string()};
    full.insert(full.end(), args.begin(), args.end());
    // The pointers lead into the strings of full, so full must not change from here until
    // posix_spawn has returned. argv has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& arg : full)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The successor outlives this process, so it must not keep the terminal or a pipe of the
    // caller open through its standard streams.
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    // Duplicating a descriptor onto itself clears its close-on-exec flag in the child
    // only, so the successor inherits the lock and nothing else.
    if (lock_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, lock_fd, lock_fd);
    // In a session of its own, the successor does not get the signals that a closing terminal
    // sends to this process's group.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = -1;
    int failed =
        posix_spawn(&child, executable.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number and does not report it through errno.
    if (failed != 0)
        return fail(Error::os(failed));
    return child;
}

// Compares process ids: if some other process won the lock, the endpoint carries that one's id and
// the answer is false. An unreadable endpoint gives false too.
bool owned_by(const Result<Endpoint>& endpoint, const Spawned& spawned) {
    return endpoint && spawned.pid > 0 && endpoint->pid == static_cast<std::uint32_t>(spawned.pid);
}

// Steps 9 onwards of the teardown: starts a successor for the first run, watches it take
// over, then forwards the other runs to it. Consumes the lock descriptor.
void hand_off(const std::filesystem::path& dir,
              const std::optional<std::filesystem::path>& executable,
              std::deque<std::vector<OpenRequest>> runs, sys::Fd lock) {
    auto current = std::move(runs.front());
    runs.pop_front();
    // The count tells the successor how many launches are still to come, so that it turns other
    // clients away until they are in. With runs of 4, 4 and 2 launches the first successor is told
    // 6.
    auto spawned = relaunch_runs(dir, executable, current, count_of(runs), lock.get());
    if (!spawned) {
        instance_log()->warn("No Kiv started for {}; starting one bare to forward them to",
                             debug(current));
        // The run goes back to the front, so the order is kept. The bare successor opens without
        // paths and then gets the run over the socket like the others.
        runs.push_front(std::move(current));
        current = {OpenRequest::from_paths({})};
        spawned = relaunch_runs(dir, executable, current, count_of(runs), lock.get());
        if (!spawned) {
            instance_log()->warn("No Kiv could be started; the launches queued are lost");
            return;
        }
    }
    // overall bounds the hand-off; attempt bounds the wait for one successor and is renewed with
    // each start.
    const auto overall = Clock::now() + 60s;
    auto attempt = Clock::now() + 20s;
    // The lock has to go first: while this process keeps it, none of the processes started below
    // could become the instance.
    auto restart_alone = [&](std::vector<OpenRequest> launches) {
        lock.reset();
        start_each(dir, executable, launches, Clock::now() + 20s);
    };

    while (true) {
        // Watch the successor until it owns the endpoint.
        while (true) {
            auto endpoint = read_endpoint(dir);
            bool owns = owned_by(endpoint, *spawned);
            if (owns && endpoint->ready)
                break;
            // A child that ended with status zero is taken to have delivered its launches, though
            // it may not own the endpoint, for example after forwarding them to a running
            // instance.
            if (spawned->succeeded())
                break;
            // A restored session may have to wait for this process to exit before it can report
            // ready. Owning the endpoint is enough then; otherwise each process would wait for the
            // other.
            if (owns && std::holds_alternative<OpenRequest::RestoreSession>(current.front().kind))
                break;
            bool failed = spawned->failed();
            auto now = Clock::now();
            if (!failed && now < attempt) {
                std::this_thread::sleep_for(50ms);
                continue;
            }
            // A child that owns the endpoint and is alive is not killed for being slow. It may use
            // the time up to overall, and after that the other runs are sent to it as it is.
            if (owns && !failed) {
                if (now >= overall) {
                    instance_log()->warn(
                        "The new Kiv owns but is slow to open; the rest go to it as it is");
                    break;
                }
                std::this_thread::sleep_for(50ms);
                continue;
            }
            if (now >= overall) {
                instance_log()->warn("The new Kiv never took {}; the launches start on their own",
                                     debug(current));
                spawned->end();
                restart_alone(flatten(current, runs));
                return;
            }
            instance_log()->warn("The new Kiv did not take its launches; starting it again");
            // Killing the child and removing its launch file comes before the new start, so that a
            // late child does not open the same launches a second time.
            spawned->end();
            spawned = relaunch_runs(dir, executable, current, count_of(runs), lock.get());
            if (!spawned) {
                instance_log()->warn("No Kiv started again for {}; the launches start on their own",
                                     debug(current));
                restart_alone(flatten(current, runs));
                return;
            }
            attempt = std::min(overall, Clock::now() + 20s);
        }

        // The child finished without owning the endpoint, so it has not lifted the reservation
        // itself. Clearing it spares other starters the rest of the 22 s.
        if (!owned_by(read_endpoint(dir), *spawned))
            clear_hand_off(dir, spawned->reservation);
        if (runs.empty())
            return;

        Status forwarded = ok();
        while (true) {
            // The handed flag lets these launches past the successor's waiting limit and counts
            // them off the number it was told to expect.
            forwarded = forward_all(dir, runs.front(), overall, true);
            if (forwarded)
                break;
            auto now = Clock::now();
            if (now < attempt && now < overall) {
                std::this_thread::sleep_for(50ms);
                continue;
            }
            break;
        }
        if (forwarded) {
            // Back at the top the successor is watched again before the next run goes out, since
            // it may have ended in the meantime.
            runs.pop_front();
            continue;
        }
        if (Clock::now() >= overall) {
            instance_log()->warn(
                "The new Kiv did not take the launches ({}); they start on their own",
                forwarded.error().alternate());
            restart_alone(flatten({}, runs));
            return;
        }
        instance_log()->warn("The new Kiv did not take the launches ({}); starting one for them",
                             forwarded.error().alternate());
        // The run now goes to a process of its own as a launch, without the lock descriptor. That
        // process finds its own way: it wins the lock or forwards to the owner.
        auto run = std::move(runs.front());
        runs.pop_front();
        auto next = relaunch_runs(dir, executable, run, count_of(runs), -1);
        if (!next) {
            instance_log()->warn("No Kiv started for {}; they keep trying the owner", debug(run));
            runs.push_front(std::move(run));
        } else {
            // The previous successor is left running: it owns the endpoint.
            spawned = std::move(next);
            current = std::move(run);
        }
        attempt = std::min(overall, Clock::now() + 20s);
    }
}

} // namespace

// Stops the listener and gives the launches nobody opened to a successor. The order matters:
// quitting is set under the gate, so no reader queues anything afterwards; the listener is joined,
// so no reader is added; then the readers are joined and the queue is drained. The successor gets
// the restore first, then the held launch, then the queue. An Instance whose listener was not
// started just closes its descriptors.
Instance::~Instance() {
    // The descriptors move into owners here, so the early returns below close them too. For the
    // lock that means it is released on the way out unless hand_off takes it.
    sys::Fd stop_reader(stop_read);
    sys::Fd stop_writer(stop_write);
    sys::Fd lock(lock_fd);
    lock_fd = -1;
    if (!listener.joinable())
        return;
    {
        std::lock_guard gate(shutdown->gate);
        shutdown->quitting = true;
    }
    char byte = 0x01;
    while (::write(stop_writer.get(), &byte, 1) < 0 && errno == EINTR) {
    }
    listener.join();
    ::unlink((dir / "sock").c_str());
    std::vector<Readers::Reader> finishing;
    {
        // With the listener joined, no thread adds to the list any more. It is moved out so that
        // the joins, which may take as long as a client's time limit, run without the mutex.
        std::lock_guard guard(readers->mutex);
        finishing = std::move(readers->list);
    }
    for (auto& reader : finishing)
        reader.thread.join();

    std::vector<OpenRequest> waiting;
    if (held)
        waiting.push_back(std::move(*held));
    held.reset();
    if (queue)
        while (auto next = queue->try_recv())
            waiting.push_back(std::move(*next));
    if (restore)
        waiting.insert(waiting.begin(), std::move(*restore));
    restore.reset();
    // Without waiting launches no successor is started, and the lock is freed as its owner goes
    // out of scope.
    if (waiting.empty())
        return;

    ::unlink((dir / "instance.json").c_str());
    // Stamped while the lock is still held, so there is no moment at which it is both free and
    // unreserved. If all six tries fail, the descriptor passed to the successor still carries the
    // lock itself.
    if (lock) {
        bool reserved_lock = false;
        for (int attempt = 0; attempt < 6 && !reserved_lock; ++attempt) {
            if (attempt > 0)
                std::this_thread::sleep_for(100ms);
            timespec times[2] = {{0, UTIME_OMIT}, plus_seconds(wall_now(), 22)};
            if (::futimens(lock.get(), times) == 0)
                reserved_lock = true;
            else
                instance_log()->warn("Could not reserve the lock for the hand-off: {}",
                                     std::strerror(errno));
        }
        if (!reserved_lock)
            instance_log()->warn(
                "Could not reserve the lock for the hand-off; it passes down with the Kiv started");
    }
    auto runs = sequences(waiting);
    hand_off(dir, executable, {runs.begin(), runs.end()}, std::move(lock));
}

// Cuts the launches into runs of at most kMaxWaiting and keeps their order. If that were 4, ten
// launches would give runs of 4, 4 and 2. An empty list gives no runs, and hand_off takes the
// first one unasked, so its caller has to rule that out.
std::vector<std::vector<OpenRequest>> sequences(const std::vector<OpenRequest>& launches) {
    std::vector<std::vector<OpenRequest>> runs;
    for (size_t i = 0; i < launches.size(); i += kMaxWaiting)
        runs.emplace_back(launches.begin() + static_cast<std::ptrdiff_t>(i),
                          launches.begin() + static_cast<std::ptrdiff_t>(
                                                 std::min(launches.size(), i + kMaxWaiting)));
    return runs;
}

// Writes a launch as the command line that asks for it. Paths become plain arguments, documents
// follow --from-desktop, and a session with 71 in after ends in "--after-exit", "71", which
// take_after_exit reads back. An empty path list gives no arguments, the form used for a bare
// start.
std::vector<std::string> own_arguments(const OpenRequest& launch) {
    std::vector<std::string> args;
    if (auto* list = std::get_if<OpenRequest::Paths>(&launch.kind)) {
        for (const auto& path : list->paths)
            args.push_back(path.native());
    } else if (auto* list = std::get_if<OpenRequest::Documents>(&launch.kind)) {
        args.push_back("--from-desktop");
        for (const auto& path : list->paths)
            args.push_back(path.native());
    } else {
        const auto& session = std::get<OpenRequest::RestoreSession>(launch.kind);
        args.push_back("--restore-update-session");
        args.push_back(session.path.native());
        if (session.after) {
            args.push_back("--after-exit");
            args.push_back(std::to_string(*session.after));
        }
    }
    return args;
}

// Kills the child unless its end is known already, then waits so that it does not remain as a
// zombie. A known status means the child has been reaped, and its number may belong to another
// process by now, so it must not be signalled. The launch file goes in both cases.
void Spawned::end() {
    if (!status && pid > 0) {
        ::kill(pid, SIGKILL);
        int code = 0;
        while (::waitpid(pid, &code, 0) < 0 && errno == EINTR) {
        }
        status = code;
    }
    remove_file(file);
}

namespace {

// Checks on the child without waiting. waitpid reports an end once, so the status is stored, and
// failed, succeeded and end work from the stored value.
void poll_status(Spawned& spawned) {
    if (spawned.status || spawned.pid <= 0)
        return;
    int code = 0;
    if (::waitpid(spawned.pid, &code, WNOHANG) == spawned.pid)
        spawned.status = code;
}

} // namespace

bool Spawned::failed() {
    poll_status(*this);
    // A child that still runs has neither failed nor succeeded. One ended by a signal has failed,
    // as WIFEXITED is false for it. Its launch file is removed, because a new start writes its
    // own.
    if (!status || (WIFEXITED(*status) && WEXITSTATUS(*status) == 0))
        return false;
    remove_file(file);
    return true;
}

bool Spawned::succeeded() {
    poll_status(*this);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// Starts one process for a run of launches. A single launch whose arguments are short goes on the
// command line; several launches, or more than 24576 bytes of arguments, go into a file named by
// --launch-from. behind says how many launches will follow. An empty result means that nothing was
// started; a file written by then is removed and the reservation cleared.
std::optional<Spawned> relaunch_runs(const std::filesystem::path& dir,
                                     const std::optional<std::filesystem::path>& executable,
                                     const std::vector<OpenRequest>& launches, std::uint64_t behind,
                                     int lock_fd) {
    if (launches.empty())
        return std::nullopt;
    auto args = own_arguments(launches.front());
    size_t total = 0;
    for (const auto& arg : args)
        total += arg.size();
    std::optional<std::filesystem::path> file;
    if (launches.size() != 1 || total > 24576) {
        auto written = write_launch_file(dir, launches);
        if (!written) {
            instance_log()->warn("Could not write a launch for a new Kiv: {}",
                                 written.error().alternate());
            return std::nullopt;
        }
        file = *written;
        args = {"--launch-from", file->native()};
    }
    args.insert(args.end(), {"--handed", std::to_string(behind), "--foreground"});
    if (lock_fd >= 0)
        args.insert(args.end(), {"--lock-fd", std::to_string(lock_fd)});
    if (!executable) {
        instance_log()->warn("Could not hand a launch to a new Kiv: this binary's path is unknown");
        remove_file(file);
        return std::nullopt;
    }
    // Reserved before the start, so that no other starter takes the lock first, and once more
    // after it, so that the successor has the full 22 s from the moment it runs.
    auto first = refresh_hand_off(dir);
    auto started = spawn_successor(*executable, args, lock_fd);
    if (!started) {
        instance_log()->warn("Could not hand a launch to a new Kiv: {}",
                             started.error().alternate());
        remove_file(file);
        clear_hand_off(dir, first);
        return std::nullopt;
    }
    auto second = refresh_hand_off(dir);
    Spawned spawned;
    spawned.file = std::move(file);
    spawned.pid = *started;
    // clear_hand_off acts on an exact match, so the stamp kept has to be the last one stored. If
    // the second could not be made, the first still stands.
    spawned.reservation = second ? second : first;
    return spawned;
}

// Starts a process for the launches and reports whether it took them. It did if it owns a ready
// endpoint, ended with status zero, or still runs as the owner when its 20 s are over. Otherwise
// it is killed and a second one started, provided the deadline has not passed. There is no third
// try.
bool deliver(const std::filesystem::path& dir,
             const std::optional<std::filesystem::path>& executable,
             const std::vector<OpenRequest>& launches, Clock::time_point deadline,
             std::uint64_t behind) {
    auto spawned = relaunch_runs(dir, executable, launches, behind, -1);
    if (!spawned)
        return false;
    bool retried = false;
    while (true) {
        auto attempt = std::min(deadline, Clock::now() + 20s);
        while (true) {
            auto endpoint = read_endpoint(dir);
            if (owned_by(endpoint, *spawned) && endpoint->ready)
                return true;
            if (spawned->succeeded()) {
                if (!owned_by(endpoint, *spawned))
                    clear_hand_off(dir, spawned->reservation);
                return true;
            }
            if (spawned->failed() || Clock::now() >= attempt)
                break;
            std::this_thread::sleep_for(50ms);
        }
        // Slow is not failed: an owner may already be opening the launches, and killing it to
        // start again could open them twice.
        if (owned_by(read_endpoint(dir), *spawned) && !spawned->failed())
            return true;
        spawned->end();
        if (retried || Clock::now() >= deadline)
            return false;
        retried = true;
        spawned = relaunch_runs(dir, executable, launches, behind, -1);
        if (!spawned)
            return false;
    }
}

// Gives each launch a process of its own, in order, until the deadline; what is left then goes in
// whole runs with 40 s each. Each process is told how many launches come after its own: for three
// launches 2, 1 and 0. A launch that no process takes is logged, and the next one is tried.
void start_each(const std::filesystem::path& dir,
                const std::optional<std::filesystem::path>& executable,
                const std::vector<OpenRequest>& launches, Clock::time_point deadline) {
    size_t i = 0;
    for (; i < launches.size(); ++i) {
        if (Clock::now() >= deadline)
            break;
        if (!deliver(dir, executable, {launches[i]}, deadline, launches.size() - i - 1))
            instance_log()->warn("No Kiv took {}; it is lost", launches[i].debug());
    }
    if (i == launches.size())
        return;
    std::vector<OpenRequest> left(launches.begin() + static_cast<std::ptrdiff_t>(i),
                                  launches.end());
    instance_log()->warn("Out of time to see {} launches through one by one; they go in sequences",
                         left.size());
    auto runs = sequences(left);
    size_t after = left.size();
    for (const auto& run : runs) {
        // Lowered before the call, so that after counts what follows this run. Five launches in
        // runs of 4 and 1 give 1 and then 0.
        after -= run.size();
        if (!deliver(dir, executable, run, Clock::now() + 40s, after))
            instance_log()->warn("No Kiv took {} launches left; they are lost", run.size());
    }
}

bool start_with(const std::filesystem::path& dir, const OpenRequest& request) {
    return deliver(dir, running_executable(), {request}, Clock::now() + 40s, 0);
}

// Reads the launches a predecessor left in a file. The three outcomes differ: an empty answer
// means that --launch-from is not among the arguments, an error means that it is there but cannot
// be used, and otherwise the launches are returned. The arguments themselves are not changed.
Result<std::optional<std::vector<OpenRequest>>>
handed_launch(const std::vector<std::string>& args,
              const std::optional<std::filesystem::path>& dir) {
    using Answer = std::optional<std::vector<OpenRequest>>;
    auto found = std::find(args.begin(), args.end(), "--launch-from");
    if (found == args.end())
        return Answer();
    if (found + 1 == args.end())
        return fail("Missing launch file");
    if (!dir)
        return fail("No runtime directory to read the launch file from");
    std::filesystem::path given(*(found + 1));
    std::string name = given.filename().native();
    auto parent = given.parent_path();
    if (!sys::is_utf8(name) || name.size() < 7 || !name.starts_with("launch-") ||
        !name.ends_with(".json") || parent.empty())
        return fail("Not a launch file of Kiv's");
    // Real paths are compared, so a runtime directory reached through a link still matches and a
    // file elsewhere does not. The file is then opened by its bare name inside the checked
    // directory, and not by the path given.
    auto canonical_parent = real_path(parent);
    if (!canonical_parent)
        return fail(Error::os().context("Not a launch file of Kiv's"));
    auto canonical_dir = real_path(*dir);
    if (!canonical_dir)
        return fail(Error::from_errno(dir->string()));
    if (*canonical_parent != *canonical_dir)
        return fail("Not a launch file of Kiv's");
    TRY(private_dir(*canonical_dir));
    auto path = *canonical_dir / name;
    sys::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file)
        return fail(Error::os().context("Could not read the launch " + given.string()));
    std::string text;
    char buffer[65536];
    while (true) {
        ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(Error::os().context("Could not read the launch " + given.string()));
        if (got == 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    // Parsed before the unlink below: text that does not parse stays on disk, while a readable
    // file is removed, so that a second start with the same argument does not open its launches
    // again.
    auto launches = parse_open_requests(text);
    if (!launches)
        return fail(std::move(launches.error()).context("The launch file holds no launch"));
    ::unlink(path.c_str());
    if (launches->empty())
        return fail("The launch file holds no launch");
    if (launches->size() > kMaxWaiting)
        return fail("The launch file holds too many launches");
    return Answer(std::move(*launches));
}

// Bounded at 180 s, so a process that does not end cannot block this start for good. Nothing is
// returned, so the caller cannot tell an exit from a time-out.
void wait_for_exit(std::uint32_t pid) {
    sys::wait_for_process_exit(pid, std::chrono::seconds(180));
}

} // namespace kiv::instance
