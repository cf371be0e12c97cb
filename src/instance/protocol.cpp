// Launches, their JSON form, and the launch request protocol: the listener, its readers and
// the forwarding side.
#include "instance/internal.h"

#include "base/utf8.h"
#include "sys/environment.h"
#include "sys/files.h"
#include "sys/process.h"
#include "sys/sockets.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <set>
#include <system_error>
#include <unordered_set>

namespace kiv::instance {

// ---- launches and their JSON form ----

using namespace std::chrono_literals;

namespace {

// A JSON string as the library writes it: quote, backslash and control bytes escaped, every
// other byte as it is. Valid UTF-8 only, which the library would otherwise refuse by throwing.
Result<std::string> json_string(std::string_view bytes) {
    if (!text::utf8::is_valid(bytes))
        return fail("path contains invalid UTF-8 characters");
    // The result includes the surrounding quotes, so its length is what the text takes up in a
    // frame; `batches` relies on that when it adds up sizes.
    return json(std::string(bytes)).dump();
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

Result<std::string> text_of(const json& value, std::string_view what) {
    if (!value.is_string())
        return fail("invalid type: " + std::string(type_name(value)) + ", expected " +
                    std::string(what));
    return value.get<std::string>();
}

// One item that is not a string fails the whole list. An empty array is accepted and gives an
// empty list. Whether the paths are absolute is not checked here; `receive` does that for launches
// that arrive over the socket.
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

} // namespace

// Parses JSON, refusing a key given twice in one object and implausibly deep nesting.
Result<json> parse_json(std::string_view text) {
    // A stack with one key set per object still open, innermost last. A name may recur at
    // different levels: {"a":{"b":1},"b":2} passes, while {"a":1,"a":2} is refused. Without this
    // check the library would quietly keep just one of the two values.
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
            // A finished object takes its keys with it, so later keys are checked against the
            // enclosing object again.
            if (!keys.empty())
                keys.pop_back();
            break;
        // `insert` reports false for a key already in the set. Parsing goes on after a duplicate,
        // and the first one found is the one named in the message.
        case json::parse_event_t::key:
            if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second &&
                duplicate.empty())
                duplicate = parsed.get<std::string>();
            break;
        default:
            break;
        }
        // Returning false makes the library discard the value instead of stopping, so the flag has
        // to be tested again once the parse is over.
        return !too_deep;
    };
    json value;
    try {
        value = json::parse(text.begin(), text.end(), check);
    } catch (const json::exception& error) {
        return fail(json_error_text(error));
    }
    // A syntax error has already returned by now, so it takes precedence over excessive nesting,
    // which in turn takes precedence over a duplicate key.
    if (too_deep)
        return fail("the JSON nests too deeply");
    if (!duplicate.empty())
        return fail("duplicate field `" + duplicate + "`");
    return value;
}

const char* type_name(const json& value) {
    return value.type_name();
}

// The length is settled before any element is read, so the indexing below stays in range. Each
// element must fit a byte: 255 is accepted, while 256, -1 and 1.5 are errors.
Result<Token> token_of(const json& value) {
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
        // `to_string` writes the byte as a decimal number, so bytes 0 and 255 become "0,255" and
        // not raw characters. `token_of` reads the same form back.
        out += std::to_string(token[i]);
    }
    out += ']';
    return out;
}

// A launch is an object whose single key names the variant, as in {"Paths":["/a","/b"]}. No key,
// or more than one, is an error, because the variant would be unclear. A bare string gets its own
// message so that the text can be quoted in it.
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
        const json* path = TRY(json_fields::required(payload, "path"));
        OpenRequest::RestoreSession session;
        session.path = TRY(text_of(*path, "a path"));
        // A missing `after` and a null one mean the same: the optional stays empty. `to_json`
        // writes null for that case, so a launch survives the round trip.
        if (payload.contains("after") && !payload.at("after").is_null())
            session.after = TRY(unsigned_of<std::uint32_t>(payload.at("after"), "after"));
        return OpenRequest{session};
    }
    return fail("unknown variant `" + std::string(name) +
                "`, expected one of `Paths`, `Documents`, `RestoreSession`");
}

namespace {

// A single path that is not valid UTF-8 fails the whole list, so a launch is not sent with some of
// its paths silently left out.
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

// Made for messages: unlike `json_string` it cannot refuse a path, since it does not check for
// UTF-8 and copies control bytes unchanged. The result is therefore not reliable JSON.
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
    // Works on the text alone, without touching the file system, so symbolic links are not
    // resolved. "/a//b/./c/" and "/a/b/c" both give "/a/b/c", while "/a/../b" keeps its "..". The
    // root stays "/", and an empty path gives an empty key.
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

// Returns copies, so changing the result leaves the launch as it was; `list_of` is the way to
// reach the stored list. A session restore counts as a launch with one path.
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

// Builds a new launch and leaves this one unchanged. One path that cannot be resolved fails the
// whole launch. An already absolute path is returned as it stands, without tidying.
Result<OpenRequest> OpenRequest::absolute() const {
    // Filled by the first relative path and reused after it, so the relative paths of one launch
    // share the same base. A launch with just absolute paths does not ask for the current
    // directory and so cannot fail on it.
    std::optional<std::string> cwd;
    auto make = [&](const std::filesystem::path& path) -> Result<std::filesystem::path> {
        const std::string& text = path.native();
        if (text.empty())
            return fail("cannot make an empty path absolute");
        if (text.front() == '/')
            return path;
        if (!cwd) {
            std::error_code error;
            auto here = std::filesystem::current_path(error);
            if (error)
                return fail(Error("the current directory: " + error.message()));
            cwd = here.native();
        }
        std::string out = *cwd;
        size_t i = 0;
        // Appends the components one at a time, dropping empty ones and ".", but keeping "..",
        // whose meaning can depend on symbolic links. With "/home/u" as the base, "./a//b" becomes
        // "/home/u/a/b" and "." becomes "/home/u".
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
        // The loop loses a trailing separator, so it is put back here: "docs/" stays
        // "/home/u/docs/". The second test avoids doubling it when the result already ends in one.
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

// Splits a launch into pieces that each fit one frame. Every outcome other than an error has at
// least one piece, and the pieces keep the kind of the original launch, which `receive` demands
// when it joins them again. A session restore is passed through whole.
Result<std::vector<OpenRequest>> OpenRequest::batches() const {
    if (std::holds_alternative<RestoreSession>(kind))
        return std::vector<OpenRequest>{*this};
    bool documents = std::holds_alternative<Documents>(kind);
    auto same = [&](std::vector<std::filesystem::path> paths) {
        return documents ? from_documents(std::move(paths)) : from_paths(std::move(paths));
    };
    auto paths = all_paths();
    // An empty list still yields one piece, so a launch without paths is sent as a frame of its
    // own and does not vanish.
    if (paths.empty())
        return std::vector<OpenRequest>{same({})};
    // Directories come before everything else, with the given order kept inside each of the two
    // groups. The order in which paths arrive can thus differ from the order in the launch.
    std::vector<std::filesystem::path> walk;
    std::vector<std::filesystem::path> others;
    for (const auto& path : paths) {
        if (sys::is_directory(path))
            walk.push_back(path);
        else
            others.push_back(path);
    }
    walk.insert(walk.end(), others.begin(), others.end());

    // A frame's envelope takes at most 256 bytes of the 1 MiB.
    constexpr size_t kBatchLimit = 1048320;
    std::vector<OpenRequest> result;
    std::vector<std::filesystem::path> batch;
    // Counts each path in its escaped, quoted form plus one byte for a comma. Two paths of 600000
    // bytes each do not share a batch: 600001 + 600001 is more than 1048320, so the second starts
    // a new one.
    size_t running = 0;
    for (auto& path : walk) {
        size_t size = TRY(json_string(path.native())).size();
        // A path that fills more than a batch by itself cannot be split, so the whole launch
        // fails. The largest size that passes is 1048319, which leaves room for its comma.
        if (size > kBatchLimit - 1)
            return fail("Path is too long to open");
        if (!batch.empty() && running + size + 1 > kBatchLimit) {
            result.push_back(same(std::move(batch)));
            // The moved-from vector has an unspecified content, so it is cleared explicitly before
            // it is filled again.
            batch.clear();
            running = 0;
        }
        batch.push_back(std::move(path));
        running += size + 1;
    }
    // The last batch has not been stored by the loop, which stores one just when the next path
    // does not fit. It holds at least one path here, since the empty list returned earlier.
    result.push_back(same(std::move(batch)));
    return result;
}

// Writes the form that `open_request_of` reads. Fails if a path is not valid UTF-8, as JSON text
// could not carry it.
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

// Writes every field, whatever its value. Around the path list this takes at most 237 bytes: 129
// for a token of three-digit bytes, 20 for the largest `within_ms`, and the rest for names and
// punctuation. That is what keeps the 256 bytes reserved by `batches` sufficient; a new field must
// fit into the remainder.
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

// Just `token` and `open` are required. The others keep the defaults of `Request` when absent, so
// a shorter request is still understood. Fields with unknown names are ignored.
Result<Request> parse_request(std::string_view text) {
    json value = TRY(parse_json(text));
    if (!value.is_object())
        return fail("invalid type: " + std::string(type_name(value)) + ", expected struct Request");
    if (auto missing = json_fields::first_missing(value, {"token", "open"}))
        return json_fields::missing_field(*missing);
    Request request;
    request.token = TRY(token_of(value.at("token")));
    request.open = TRY(open_request_of(value.at("open")));
    request.last = TRY(json_fields::optional_bool_at(value, "last", request.last));
    request.next = TRY(json_fields::optional_bool_at(value, "next", request.next));
    if (value.contains("within_ms") && !value.at("within_ms").is_null())
        request.within_ms = TRY(unsigned_of<std::uint64_t>(value.at("within_ms"), "within_ms"));
    request.handed = TRY(json_fields::optional_bool_at(value, "handed", request.handed));
    return request;
}

// ---- the launch request protocol ----

namespace {

// The length in front of a frame, highest byte first: 258 becomes the bytes 0, 0, 1, 2. `receive`
// puts them together in the same order.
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
        // The time left is worked out anew on every pass, because a socket time-out starts over
        // with each receive. A sender that delivers one byte at a time therefore cannot stretch
        // the deadline.
        auto left = deadline - Clock::now();
        if (left < Clock::duration::zero())
            return fail("Launch request timed out");
        if (left == Clock::duration::zero())
            return fail(Error::from_errno("a receive time-out of zero", EINVAL));
        // Converting to microseconds rounds down, so a remainder of 300 ns would become zero,
        // which for a socket means no time limit. One microsecond is the least that is passed on.
        TRY(sys::set_receive_timeout(fd, std::max(micros(left), std::chrono::microseconds(1))));
        auto got = sys::receive_some(fd, {buffer + have, count - have});
        if (!got) {
            int code = got.error().os_code();
            // A signal interrupted the call without any data being lost; the next pass tries again
            // with the shortened time.
            if (code == EINTR)
                continue;
            if (code == EAGAIN || code == EWOULDBLOCK)
                return fail(Error::from_errno("Launch request timed out", code));
            return fail(std::move(got.error()));
        }
        // The other side closed the connection before the requested count was reached. A count of
        // zero does not get here, as the loop is not entered.
        if (*got == 0)
            return fail("Incomplete launch request");
        have += *got;
    }
    return ok();
}

// True for a launch with an empty list. An empty path counts as not absolute.
bool absolute_paths(const OpenRequest& request) {
    for (const auto& path : request.all_paths())
        if (path.empty() || path.native().front() != '/')
            return false;
    return true;
}

// False for two session restores as well: a restore has no list to extend, so it cannot be
// continued by a further frame.
bool same_list_kind(const OpenRequest& a, const OpenRequest& b) {
    return (std::holds_alternative<OpenRequest::Paths>(a.kind) &&
            std::holds_alternative<OpenRequest::Paths>(b.kind)) ||
           (std::holds_alternative<OpenRequest::Documents>(a.kind) &&
            std::holds_alternative<OpenRequest::Documents>(b.kind));
}

// Meant for the two list kinds; a session restore would make `std::get` throw. `receive` calls
// `same_list_kind` first for this reason.
std::vector<std::filesystem::path>& list_of(OpenRequest& request) {
    if (auto* list = std::get_if<OpenRequest::Paths>(&request.kind))
        return list->paths;
    return std::get<OpenRequest::Documents>(request.kind).paths;
}

} // namespace

// Nothing is handed on until the frame marked `last` has arrived, so any error before that drops
// the whole request. Three limits on time apply together: 2 seconds for a frame, 10 for the frames
// of one launch, and 60 for the connection, which the first frame may shorten.
Status receive(int fd, const Token& token, RequestSender& sender, Shutdown& shutdown) {
    TRY(sys::set_send_timeout(fd, std::chrono::seconds(2)));
    const auto start = Clock::now();
    auto overall = start + 60s;
    auto group_deadline = start + 10s;
    std::uint64_t group_size = 0;
    std::vector<OpenRequest> launches;
    // The path keys of each collected launch, for merging continued frames.
    std::vector<std::unordered_set<std::string>> seen;
    bool handed = false;
    std::string body;

    while (true) {
        // Header and body share this one deadline, so a frame does not get 2 seconds for each of
        // them. Near the end of the connection's time the overall deadline is the nearer one.
        auto frame_deadline = std::min(Clock::now() + 2s, overall);
        char header[4];
        TRY(read_until(fd, header, 4, frame_deadline));
        std::uint32_t length =
            (static_cast<std::uint32_t>(static_cast<unsigned char>(header[0])) << 24) |
            (static_cast<std::uint32_t>(static_cast<unsigned char>(header[1])) << 16) |
            (static_cast<std::uint32_t>(static_cast<unsigned char>(header[2])) << 8) |
            static_cast<std::uint32_t>(static_cast<unsigned char>(header[3]));
        // Checked before the buffer is resized, so a length announced in the header cannot by
        // itself cause a huge allocation.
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
        // `handed` and `within_ms` count in the first frame alone; later frames may carry them
        // without effect.
        bool first = launches.empty();
        if (first) {
            handed = request.handed;
            // The sender's budget runs from the start of this call and can only shorten the 60
            // seconds: 5000 moves the deadline to 5 seconds, 90000 changes nothing. The cap of
            // 3600000 keeps a huge number from overflowing the time arithmetic.
            if (request.within_ms)
                overall =
                    std::min(overall, start + std::chrono::milliseconds(std::min<std::uint64_t>(
                                                  *request.within_ms, 3600000)));
        }
        // A new launch starts, with fresh limits on time and size. The first launch needs no
        // `next`, as its limits were set before the loop.
        if (request.next) {
            group_deadline = Clock::now() + 10s;
            group_size = 0;
        } else if (Clock::now() > group_deadline) {
            return fail("Launch request timed out");
        }
        // Adds up the body lengths of one launch, so its continued frames may reach 16777216 bytes
        // together, while each of them obeys the smaller limit for a frame.
        group_size += length;
        if (group_size > 16777216)
            return fail("Launch request is too large");

        if (first || request.next) {
            if (!first && launches.size() > kMaxWaiting)
                return fail("Too many launches in one request");
            // Paths repeated inside the opening frame stay in the launch; the keys serve to
            // compare the frames that follow. For a session restore the set stays empty, but it is
            // still stored so that `seen` and `launches` keep the same length.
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
            // Adds the paths not yet known to this launch. If "/a/b" is already there, "/a//b/" in
            // a later frame has the same key and is dropped. The comparison does not reach into
            // other launches.
            for (auto& path : list_of(request.open))
                if (seen.back().insert(path_key(path.native())).second)
                    paths.push_back(std::move(path));
        }
        if (request.last)
            break;
    }

    // Held to the end of the function, so the instance cannot begin to quit between the check
    // below, the acknowledgement and the queueing.
    std::lock_guard gate(shutdown.gate);
    if (shutdown.quitting)
        return fail("Kiv is quitting");
    // Counts the whole request against the limit, so it is taken or refused as one. Launches
    // handed over are exempt from it.
    if (!handed && sender.waiting() + launches.size() > kMaxWaiting)
        return fail("Kiv has too many launches waiting");
    {
        std::lock_guard lease(shutdown.lease);
        // While handed-over launches are still expected, other senders are turned away until
        // `until`. Once that moment has passed, the first request to get here ends the wait and is
        // itself taken in.
        if (shutdown.remaining != 0) {
            if (Clock::now() < shutdown.until) {
                if (!handed)
                    return fail("Kiv is still taking in launches handed over to it; try again");
                // Taking the smaller number prevents the unsigned count from wrapping below zero:
                // with 3 expected, a request of 2 leaves 1 and a request of 5 leaves 0.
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
    // The client has already been told of success, so a failure can just be logged; returning an
    // error would not reach it.
    if (auto queued = sender.send_all(std::move(launches)); !queued)
        instance_log()->warn("Could not queue an acknowledged launch: {}",
                             queued.error().alternate());
    return ok();
}

namespace {

void admit(sys::Fd connection, const ListenerState& state,
           const std::shared_ptr<std::atomic<size_t>>& active) {
    // `fetch_add` returns the count before the addition, so the place is claimed and tested in one
    // step. A refused connection has to give its place back at once, or the count would creep up
    // and shut everyone out.
    if (active->fetch_add(1) >= kMaxReaders) {
        active->fetch_sub(1);
        instance_log()->debug("Dropped a launch request: too many clients");
        return;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread reader;
    try {
        // The thread gets its own copies of the token and the sender and shares ownership of the
        // rest, so it does not depend on `state`, which may be gone before the reader ends. The
        // connection is moved in, as it must have a single owner.
        reader = std::thread([owned = std::move(connection), token = state.token,
                              sender = *state.sender, shutdown = state.shutdown, active,
                              done]() mutable {
            sys::name_this_thread("kiv-launch");
            if (auto served = receive(owned.get(), token, sender, *shutdown); !served)
                instance_log()->debug("Rejected launch request: {}", served.error().alternate());
            // The order matters: the connection is closed before the place is given up, so open
            // connections stay within the limit, and `done` is set last, so that whoever sees it
            // can join the thread with hardly any wait.
            owned.reset();
            active->fetch_sub(1);
            done->store(true);
        });
    } catch (const std::system_error& error) {
        // The thread did not start, so its own code will not give the place back; that has to
        // happen here.
        active->fetch_sub(1);
        instance_log()->warn("Could not read a launch request: {}", error.what());
        return;
    }
    std::lock_guard lock(state.readers->mutex);
    auto& list = state.readers->list;
    // Each new reader is the occasion to clear away finished ones, so the list does not grow with
    // the number of connections served. Readers still at work are passed over, because joining
    // them would hold up the listener.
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

} // namespace

// Runs until the stop descriptor becomes readable or `quitting` is seen. Each connection is read
// on its own thread, so a slow client does not keep others from being accepted.
void serve(ListenerState state) {
    sys::name_this_thread("kiv-launches");
    auto active = std::make_shared<std::atomic<size_t>>(0);
    const uid_t me = sys::effective_uid();
    const int watched[2] = {state.listening.get(), state.stop_read};
    while (true) {
        auto ready = sys::wait_readable(watched);
        if (!ready) {
            instance_log()->warn("Could not wait for a launch request: {}",
                                 ready.error().message());
            // An error that persists would otherwise turn this loop into a busy one that floods
            // the log. The same pause follows a failed accept.
            std::this_thread::sleep_for(100ms);
            continue;
        }
        // Looked at before the listening socket, so a stop wins even when a connection is waiting
        // too.
        if ((*ready)[1])
            break;
        auto accepted = sys::accept_connection(state.listening.get());
        if (!accepted) {
            int code = accepted.error().os_code();
            if (state.shutdown->quitting)
                break;
            // The connection that woke the wait can be gone by the time it is accepted. That is no
            // error, so the loop simply waits again.
            if (code == EAGAIN || code == EWOULDBLOCK)
                continue;
            instance_log()->warn("Could not receive a launch request: {}",
                                 accepted.error().alternate());
            std::this_thread::sleep_for(100ms);
            continue;
        }
        sys::Fd connection = std::move(*accepted);
        if (state.shutdown->quitting)
            break;
        // Only this user's own processes may hand launches in.
        auto peer = sys::peer_uid(connection.get());
        // A peer whose user cannot be determined is refused like a foreign one.
        if (!peer || *peer != me) {
            instance_log()->debug("Refused a launch request from another user");
            continue;
        }
        admit(std::move(connection), state, active);
    }
}

Status forward_all(const std::filesystem::path& dir, const std::vector<OpenRequest>& requests,
                   Clock::time_point deadline, bool handed) {
    Endpoint endpoint = TRY(read_endpoint(dir));
    std::vector<std::vector<OpenRequest>> groups;
    size_t frames = 0;
    for (const auto& request : requests) {
        // Paths are made absolute on this side, since the receiver refuses relative ones and has a
        // current directory of its own. All of this happens before connecting, so a bad path fails
        // before anything is sent.
        groups.push_back(TRY(TRY(request.absolute()).batches()));
        frames += groups.back().size();
    }
    sys::Fd socket = TRY(sys::connect_unix(dir / "sock", 2000ms));
    // The directory is private, but the socket must also be served by this user.
    if (uid_t peer = TRY(sys::peer_uid(socket.get())); peer != sys::effective_uid())
        return fail("the socket of the running Kiv belongs to another user");

    // Follows the limits in `receive`: 2 seconds for a single frame, otherwise 10 for each launch
    // up to 60. Three launches get 30 seconds, seven get 60. The caller's deadline may shorten
    // this further.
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
            // `k` counts frames across all launches, so just the final frame of the final launch
            // is marked `last`. `next` marks the first frame of every launch but the first, which
            // tells the receiver where to stop merging.
            request.last = k + 1 == frames;
            request.next = i == 0 && g > 0;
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
    // Allows 2 seconds beyond the budget for the answer. If sending has used up even that, the
    // wait is still a millisecond, so an answer that has already arrived can be read and the
    // time-out is not zero or negative.
    auto left = start + budget + 2s - Clock::now();
    TRY(sys::set_receive_timeout(socket.get(),
                                 std::max(micros(left), std::chrono::microseconds(1000))));
    char reply = 0;
    while (true) {
        auto got = sys::receive_some(socket.get(), {&reply, 1});
        if (!got && got.error().os_code() == EINTR)
            continue;
        if (!got)
            return fail(std::move(got.error()));
        // The receiver closes without a reply when it refuses a request, so the reason stands in
        // its log and not in this error.
        if (*got == 0)
            return fail("the running Kiv closed the connection without an answer");
        break;
    }
    if (reply != 0x01)
        return fail("Kiv rejected the launch request");
    return ok();
}

} // namespace kiv::instance
