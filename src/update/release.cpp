/*
 * Finds, checks and downloads an update. fetch_latest gets the manifest and passes its bytes to
 * accept_manifest, which checks the contents, fetches the detached signature for that version and
 * verifies it over the same bytes. Only then does the caller receive a Release, and download
 * streams its archive into an open file while counting and hashing it. Each public path that uses
 * a library loads its table first, because the cu and pgp helpers take a successful load for
 * granted.
 */
#include "update/release.h"

#include "base/hash.h"
#include "base/json.h"
#include "base/json_fields.h"
#include "base/strings.h"
#include "sys/files.h"
#include "update/build_settings.h"
#include "update/libraries.h"

#include <rnp/rnp_err.h>

#include <cerrno>

#include <charconv>
#include <mutex>

namespace kiv::updater::release {

namespace {

// The loaded libraries; only used after an entry point below has loaded them.
const libraries::Curl& cu() {
    // The first star takes the table pointer out of the result, the second reaches the table.
    return **libraries::curl();
}
const libraries::Rnp& pgp() {
    return **libraries::rnp();
}

// libcurl wants its global set-up once per process, before any thread uses it.
void init_curl() {
    static std::once_flag once;
    std::call_once(once, [] { cu().curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What collect and fetch_bytes share during one transfer. The two flags record why collect
// stopped, since libcurl itself reports only a write error for it.
struct Fetch {
    CURL* curl = nullptr;
    std::string body;
    std::size_t limit = 0;
    bool over = false;
    bool unexpected_status = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* f = static_cast<Fetch*>(user);
    long status = 0;
    cu().curl_easy_getinfo(f->curl, CURLINFO_RESPONSE_CODE, &status);
    // Redirects are not followed and are no error to libcurl, so their bodies arrive here, as does
    // a 206. Returning fewer bytes than were offered ends the transfer.
    if (status != 200) {
        f->unexpected_status = true;
        return 0;
    }
    const std::size_t n = size * count;
    // One byte beyond the limit is kept to tell full from too large. With a limit of 10 and 8
    // bytes held, room is 3: a chunk of 2 ends at 10 and passes, a chunk of 5 ends at 11 and sets
    // over.
    const std::size_t room = f->limit + 1 - f->body.size();
    f->body.append(data, std::min(n, room));
    if (f->body.size() > f->limit) {
        f->over = true;
        return 0;
    }
    return n;
}

// An empty text passes, so callers check the length themselves.
bool is_hex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return hex_digit(c) >= 0; });
}

// One rnp context holding only the pinned key, released with the value.
struct Ffi {
    rnp_ffi_t ffi = nullptr;
    ~Ffi() {
        if (ffi)
            pgp().rnp_ffi_destroy(ffi);
    }
};

struct Input {
    rnp_input_t input = nullptr;
    ~Input() {
        if (input)
            pgp().rnp_input_destroy(input);
    }
};

// The library keeps ownership of its text, so it is copied and not freed.
std::string rnp_text(rnp_result_t code) {
    const char* s = pgp().rnp_result_to_string(code);
    return s ? s : "OpenPGP error";
}

// Answers true only when the query itself succeeded and said yes.
bool key_is(rnp_result_t (*query)(rnp_key_handle_t, bool*), rnp_key_handle_t key) {
    bool yes = false;
    return query(key, &yes) == RNP_SUCCESS && yes;
}

// Why a key of the pinned block may not sign an update; none when it may. The rule is the usual
// OpenPGP one: the primary key itself, or a subkey bound to it by a valid binding signature,
// usable now (neither expired nor revoked, its primary key neither) and flagged for signing. A
// publisher whose primary key only certifies and whose subkey signs is thus accepted; a subkey
// that merely sits in the block without a valid binding to its primary key is not.
std::optional<Error> unusable_signer(rnp_key_handle_t key) {
    const bool primary = key_is(pgp().rnp_key_is_primary, key);
    if (!primary) {
        char* owner = nullptr;
        // Only the presence of a primary fingerprint matters here; its value is not compared.
        if (pgp().rnp_key_get_primary_fprint(key, &owner) != RNP_SUCCESS || !owner)
            return Error("made by a subkey that is not bound to the pinned key");
        pgp().rnp_buffer_destroy(owner);
    }
    // Revoked and expired come before the general validity test, which would also fail for them
    // but could not say which it was.
    if (key_is(pgp().rnp_key_is_revoked, key))
        return Error("the signing key is revoked");
    if (key_is(pgp().rnp_key_is_expired, key))
        return Error("the signing key has expired");
    if (!key_is(pgp().rnp_key_is_valid, key))
        return Error(primary ? "the pinned key is not valid (expired, revoked or badly self-signed)"
                             : "made by a subkey that is not validly bound to the pinned key");
    bool may_sign = false;
    // A query that fails refuses the key, just like a plain no.
    if (pgp().rnp_key_allows_usage(key, "sign", &may_sign) != RNP_SUCCESS || !may_sign)
        return Error("the signing key is not allowed to sign");
    return std::nullopt;
}

} // namespace

namespace {

// The options common to metadata and archive transfers. Call it on a fresh handle before the URL
// and callback are set.
void apply_agent(CURL* curl, const Agent& a) {
    cu().curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    cu().curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // The server's answer must come from the requested URL itself: a 3xx reply ends in the status
    // checks instead of leading elsewhere.
    cu().curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Limits the whole transfer, while the next option limits only the connection phase.
    cu().curl_easy_setopt(curl, CURLOPT_TIMEOUT, a.timeout_seconds);
    cu().curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    // Makes statuses of 400 and above fail inside libcurl, before their body reaches a callback.
    cu().curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    cu().curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    static const std::string user_agent = "kiv/" + std::string(build::VERSION);
    cu().curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
    // Without a file of its own, the channel uses libcurl's default certificates.
    if (!a.ca_file.empty())
        cu().curl_easy_setopt(curl, CURLOPT_CAINFO, a.ca_file.c_str());
}

// What stream_chunk and download share. The file descriptor is borrowed, and failure holds the
// exact reason for a stop made by the callback.
struct Stream {
    CURL* curl = nullptr;
    int fd = -1;
    std::uint64_t expected = 0;
    std::uint64_t received = 0;
    Sha256 digest;
    std::optional<Error> failure;
};

// The size is checked before a chunk is hashed or written, so no more than the announced
// number of bytes ever reaches the disk.
std::size_t stream_chunk(char* data, std::size_t size, std::size_t count, void* user) {
    auto* s = static_cast<Stream*>(user);
    long status = 0;
    cu().curl_easy_getinfo(s->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        s->failure = Error("Unexpected download server response");
        return 0;
    }
    const std::size_t n = size * count;
    // With 100 bytes expected and 90 received, a chunk of 20 is refused as a whole and the file
    // stays at 90.
    if (s->received + n > s->expected) {
        s->failure = Error("Update exceeds its advertised size");
        return 0;
    }
    // The chunk is hashed as it passes, so the file need not be read again. If the write then
    // fails, the digest no longer matters because the transfer ends.
    s->digest.add(std::string_view(data, n));
    if (auto written = sys::write_all(s->fd, std::string_view(data, n)); !written) {
        s->failure = written.error();
        return 0;
    }
    s->received += n;
    return n;
}

} // namespace

// Accepts exactly two decimal numbers with one dot and no leading zeros, so that each version has
// one spelling. "1.12" gives 1 and 12 and "0.5" is fine, but "1.02", "1." and "1.2.3" are refused.
Result<Version> Version::parse(std::string_view text) {
    auto dot = text.find('.');
    if (dot == std::string_view::npos || text.find('.', dot + 1) != std::string_view::npos)
        return fail("Invalid release version");
    Version v;
    std::uint64_t* fields[] = {&v.major, &v.minor};
    std::string_view parts[] = {text.substr(0, dot), text.substr(dot + 1)};
    for (int i = 0; i < 2; ++i) {
        std::string_view p = parts[i];
        if (p.empty() ||
            !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            (p.size() > 1 && p[0] == '0'))
            return fail("Invalid release version");
        auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), *fields[i]);
        // Digits alone can still exceed 64 bits, which gets its own message.
        if (ec == std::errc::result_out_of_range)
            return fail("number too large to fit in target type");
        if (ec != std::errc() || end != p.data() + p.size())
            return fail("Invalid release version");
    }
    return v;
}

// Gives back the very text that parse accepted, which the URLs below rely on.
std::string Version::text() const {
    return std::to_string(major) + "." + std::to_string(minor);
}

// The platform key is not set here and keeps its default.
Channel Channel::built_in() {
    Channel c;
    c.base_url = std::string(build::UPDATE_BASE_URL);
    c.public_key = std::string(build::UPDATE_PUBLIC_KEY);
    c.ca_file = std::string(build::UPDATE_CA_FILE);
    return c;
}

std::string Channel::extension() const {
    return platform_key.starts_with("macos-") || platform_key.starts_with("windows-") ? "zip"
                                                                                      : "tar.gz";
}

std::string Channel::manifest_url() const {
    // The base URL must not end in a slash, since each path adds its own.
    return base_url + "/latest.json";
}

std::string Channel::signature_url(const Version& v) const {
    return base_url + "/releases/" + v.text() + "/manifest.json.sig";
}

// For version 1.12 and a platform key "linux-x64" the path ends in
// /releases/1.12/kiv-1.12-linux-x64.tar.gz. check_manifest demands exactly this URL, so a change
// here must match what is published.
std::string Channel::archive_url(const Version& v) const {
    return base_url + "/releases/" + v.text() + "/kiv-" + v.text() + "-" + platform_key + "." +
           extension();
}

Agent agent(long timeout_seconds, const Channel& channel) {
    return Agent{timeout_seconds, channel.ca_file};
}

Result<std::string> fetch_bytes(const Agent& a, const std::string& url, std::size_t limit) {
    // Must come before init_curl, which already calls through the table.
    TRY(libraries::curl());
    init_curl();
    Fetch f;
    f.curl = cu().curl_easy_init();
    if (!f.curl)
        return fail("Cannot start the HTTPS client");
    // Starts empty so that the test after the transfer can tell whether libcurl wrote a message.
    // It must outlive the handle that points to it.
    char error[CURL_ERROR_SIZE] = {};
    apply_agent(f.curl, a);
    f.limit = limit;
    cu().curl_easy_setopt(f.curl, CURLOPT_URL, url.c_str());
    cu().curl_easy_setopt(f.curl, CURLOPT_ERRORBUFFER, error);
    cu().curl_easy_setopt(f.curl, CURLOPT_WRITEFUNCTION, collect);
    cu().curl_easy_setopt(f.curl, CURLOPT_WRITEDATA, &f);
    CURLcode code = cu().curl_easy_perform(f.curl);
    long status = 0;
    // Read before the cleanup, which frees the handle.
    cu().curl_easy_getinfo(f.curl, CURLINFO_RESPONSE_CODE, &status);
    cu().curl_easy_cleanup(f.curl);
    // Tested first because the stop made by collect also sets code, and its write error would hide
    // the real reason.
    if (f.over)
        return fail("Update metadata is too large");
    // A 404 is reported here in libcurl's words. A status that collect refused falls through to
    // the next test.
    if (code != CURLE_OK && !f.unexpected_status)
        return fail(*error ? std::string(error) : std::string(cu().curl_easy_strerror(code)));
    // Also catches a reply without a body, for which collect is never called.
    if (status != 200)
        return fail("Unexpected update server response");
    return std::move(f.body);
}

Status verify_signature(std::string_view public_key, std::string_view data,
                        std::string_view signature) {
    TRY(libraries::rnp());
    // Declared before the inputs, so it is destroyed after them.
    Ffi f;
    if (pgp().rnp_ffi_create(&f.ffi, "GPG", "GPG") != RNP_SUCCESS)
        return fail("Invalid embedded update signing key");
    {
        // The key input is needed only for the import and is released at the end of this block.
        // The false argument means the library reads the caller's memory without copying it.
        Input key;
        rnp_result_t r = pgp().rnp_input_from_memory(
            &key.input, reinterpret_cast<const uint8_t*>(public_key.data()), public_key.size(),
            false);
        if (r == RNP_SUCCESS)
            r = pgp().rnp_import_keys(f.ffi, key.input, RNP_LOAD_SAVE_PUBLIC_KEYS, nullptr);
        // Each step runs only if the one before it succeeded, so r keeps the first error. A block
        // that imports without error but holds no key is refused as well.
        size_t count = 0;
        if (r == RNP_SUCCESS)
            r = pgp().rnp_get_public_key_count(f.ffi, &count);
        if (r != RNP_SUCCESS || count == 0)
            return fail(Error(r == RNP_SUCCESS ? "no key in the armoured block" : rnp_text(r))
                            .context("Invalid embedded update signing key"));
    }
    // Binary packets only: the tag byte of every OpenPGP packet has its top bit set.
    if (signature.empty() || !(static_cast<unsigned char>(signature[0]) & 0x80))
        return fail(Error("not a binary OpenPGP signature").context("Invalid update signature"));
    // Both inputs point into the caller's memory and are read by the operation, so every return
    // below destroys the operation first.
    Input in, sig;
    pgp().rnp_input_from_memory(&in.input, reinterpret_cast<const uint8_t*>(data.data()),
                                data.size(), false);
    pgp().rnp_input_from_memory(&sig.input, reinterpret_cast<const uint8_t*>(signature.data()),
                                signature.size(), false);
    rnp_op_verify_t op = nullptr;
    if (pgp().rnp_op_verify_detached_create(&op, f.ffi, in.input, sig.input) != RNP_SUCCESS)
        return fail("Invalid update signature");
    // The result serves only as the message when there is no signature to look at. The verdict
    // comes from the status of the signature itself.
    rnp_result_t executed = pgp().rnp_op_verify_execute(op);
    size_t count = 0;
    pgp().rnp_op_verify_get_signature_count(op, &count);
    rnp_op_verify_signature_t first = nullptr;
    // The signature at index 0 is the one judged; further ones are not looked at.
    if (count == 0 || pgp().rnp_op_verify_get_signature_at(op, 0, &first) != RNP_SUCCESS) {
        pgp().rnp_op_verify_destroy(op);
        return fail(Error(rnp_text(executed)).context("Invalid update signature"));
    }
    // A query that fails leaves its text empty, and an empty type or hash is refused below.
    std::string type, hash;
    if (rnp_signature_handle_t handle = nullptr;
        pgp().rnp_op_verify_signature_get_handle(first, &handle) == RNP_SUCCESS) {
        char* t = nullptr;
        if (pgp().rnp_signature_get_type(handle, &t) == RNP_SUCCESS && t) {
            type = t;
            pgp().rnp_buffer_destroy(t);
        }
        pgp().rnp_signature_handle_destroy(handle);
    }
    if (char* h = nullptr; pgp().rnp_op_verify_signature_get_hash(first, &h) == RNP_SUCCESS && h) {
        hash = h;
        pgp().rnp_buffer_destroy(h);
    }
    rnp_result_t status = pgp().rnp_op_verify_signature_get_status(first);
    // Who made it, while the operation (which owns the key handle) is alive.
    std::optional<Error> signer = Error("no pinned key made it");
    // The key is found only if the context holds it, and the context holds only the pinned block.
    // Otherwise the refusal set above stands.
    if (rnp_key_handle_t key = nullptr;
        pgp().rnp_op_verify_signature_get_key(first, &key) == RNP_SUCCESS && key) {
        signer = unusable_signer(key);
        pgp().rnp_key_handle_destroy(key);
    }
    pgp().rnp_op_verify_destroy(op);
    // The signature must cover the data as bytes, not as text with converted line ends, and use a
    // SHA-2 hash of at least 256 bits.
    if (type != "binary" || (hash != "SHA256" && hash != "SHA384" && hash != "SHA512"))
        return fail("Unsupported update signature");
    // A correct signature is not enough: its key must also be usable. The signer's reason is
    // preferred because it says more than the status.
    if (status != RNP_SUCCESS || signer)
        return fail(Error(signer ? signer->message() : rnp_text(status))
                        .context("Update signature does not match the pinned publisher key"));
    return ok();
}

// Gives a release, none when the manifest is not newer than current, or an error. The signature is
// not looked at here, so a result does not yet show who published it.
Result<std::optional<Release>> check_manifest(const Channel& channel, std::string_view bytes,
                                              const Version& current) {
    auto parsed = parse_json_unique_keys(bytes);
    if (!parsed)
        return fail(std::move(parsed.error()).context("Invalid update manifest"));
    const nlohmann::json& m = *parsed;
    auto invalid = [](std::string why) {
        return fail(Error(std::move(why)).context("Invalid update manifest"));
    };
    if (!m.is_object())
        return invalid("not an object");
    if (auto missing =
            json_fields::first_missing(m, {"schema_version", "version", "notes", "platforms"}))
        return invalid(json_fields::missing_field(*missing).error().message());
    const auto& schema = m["schema_version"];
    // The type and range are checked before the value, so 1.5 or -1 is an invalid manifest, while
    // 2 is a well-formed but unsupported one.
    if (!schema.is_number_unsigned() || schema.get<std::uint64_t>() > 4'294'967'295ull)
        return invalid("`schema_version` is not an unsigned 32-bit integer");
    if (!m["version"].is_string() || !m["notes"].is_string() || !m["platforms"].is_object())
        return invalid("a field has the wrong type");
    // Every platform's entry is checked, so a malformed entry for one platform refuses the
    // manifest on all of them.
    for (const auto& [key, artifact] : m["platforms"].items()) {
        std::string url, sha256;
        std::uint64_t size = 0;
        if (!artifact.is_object() || !json_fields::Fields(artifact)
                                          .req("url", url)
                                          .req("sha256", sha256)
                                          .req("size", size)
                                          .status())
            return invalid("platform `" + key + "` is not a valid artifact");
    }
    if (schema.get<std::uint64_t>() != 1)
        return fail("Unsupported update manifest");
    Version version = TRY(Version::parse(m["version"].get<std::string>()));
    // Being up to date is not an error. This comes before the platform lookup, so an older
    // manifest without this platform also ends here.
    if (!(version > current))
        return std::optional<Release>();
    auto found = m["platforms"].find(channel.platform_key);
    if (found == m["platforms"].end())
        return fail("No update for this platform");
    Artifact artifact{(*found)["url"].get<std::string>(), (*found)["sha256"].get<std::string>(),
                      (*found)["size"].get<std::uint64_t>()};
    // The manifest cannot choose where the download comes from; it can only confirm the URL
    // computed from the channel and version.
    if (artifact.url != channel.archive_url(version))
        return fail("Unexpected update download URL");
    if (artifact.size == 0 || artifact.size > MAX_ARCHIVE_SIZE)
        return fail("Invalid update download size");
    // 64 hexadecimal digits are the 32 bytes of a SHA-256 digest.
    if (artifact.sha256.size() != 64 || !is_hex(artifact.sha256))
        return fail("Invalid update checksum");
    return std::optional<Release>(Release{version, artifact.url, artifact.sha256, artifact.size,
                                          m["notes"].get<std::string>()});
}

Result<std::optional<Release>> accept_manifest(const Channel& channel, const Agent& a,
                                               std::string_view bytes, const Version& current) {
    // The contents come first because the version found in them names the signature to fetch. When
    // there is nothing newer, no second request is made.
    auto release = TRY(check_manifest(channel, bytes, current));
    if (!release)
        return release;
    std::string signature =
        TRY(fetch_bytes(a, channel.signature_url(release->version), MAX_SIGNATURE_BYTES));
    // Verified over the received bytes, not over re-written JSON, which could differ in spacing or
    // key order.
    TRY(verify_signature(channel.public_key, bytes, signature));
    return release;
}

Result<std::optional<Release>> fetch_latest(const Channel& channel, const Version& current) {
    // The 30 seconds apply to each request separately, so the manifest and its signature may take
    // up to 60 together.
    Agent a = agent(30, channel);
    std::string manifest = TRY(fetch_bytes(a, channel.manifest_url(), MAX_MANIFEST_BYTES));
    return accept_manifest(channel, a, manifest, current);
}

// Writes to fd from its current position and leaves closing it to the caller. After an error the
// bytes written so far remain in the file, so only an ok result makes it usable.
Status download(const Channel& channel, const Release& release, int fd) {
    TRY(libraries::curl());
    init_curl();
    Stream s;
    s.curl = cu().curl_easy_init();
    s.fd = fd;
    s.expected = release.size;
    if (!s.curl)
        return fail("Cannot start the HTTPS client");
    char error[CURL_ERROR_SIZE] = {};
    // An archive gets 900 seconds, against 30 for the metadata.
    apply_agent(s.curl, agent(900, channel));
    cu().curl_easy_setopt(s.curl, CURLOPT_BUFFERSIZE, 65536L);
    cu().curl_easy_setopt(s.curl, CURLOPT_URL, release.url.c_str());
    cu().curl_easy_setopt(s.curl, CURLOPT_ERRORBUFFER, error);
    cu().curl_easy_setopt(s.curl, CURLOPT_WRITEFUNCTION, stream_chunk);
    cu().curl_easy_setopt(s.curl, CURLOPT_WRITEDATA, &s);
    CURLcode code = cu().curl_easy_perform(s.curl);
    long status = 0;
    cu().curl_easy_getinfo(s.curl, CURLINFO_RESPONSE_CODE, &status);
    cu().curl_easy_cleanup(s.curl);
    std::string digest = s.digest.finish_hex();
    // The callback's own reason goes first, since libcurl would only report a failed write.
    if (s.failure)
        return fail(std::move(*s.failure));
    if (code != CURLE_OK)
        return fail(*error ? std::string(error) : std::string(cu().curl_easy_strerror(code)));
    if (status != 200)
        return fail("Unexpected download server response");
    // Only a short file can get this far, as stream_chunk stops a longer one.
    if (s.received != release.size)
        return fail("Incomplete update download");
    // Letter case is ignored because the manifest may spell the digest in capitals.
    if (!ascii_iequals(digest, release.sha256))
        return fail("Update checksum does not match");
    // Comes last, so that ok also means the complete, matching file was synced without an error.
    return sys::sync_file(fd);
}

} // namespace kiv::updater::release
