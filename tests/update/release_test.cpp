// The update channel against a loopback HTTPS server: versions, the signed manifest and its
// refusals, bounded fetches and the archive download with its size and checksum checks.
#include "channel_fixture.h"
#include "signing_keys.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace kiv::updater::release;
using kiv::test::ChannelServer;
using kiv::test::Publisher;
using kiv::test::sha256_hex;
using kiv::test::SigningKey;

// Refusals come in two kinds. A text of the wrong shape (one part or three, a leading zero, a
// sign, a space, a suffix) gets the release message, while a well-shaped number that is too big
// gets the number parser's own text.
TEST(Version, ParsesTwoPlainNumbers) {
    for (const char* ok : {"0.12", "1.0", "10.0", "0.0"}) {
        auto v = Version::parse(ok);
        ASSERT_TRUE(v) << ok;
        EXPECT_EQ(v->text(), ok);
    }
    for (const char* bad :
         {"1", "1.2.3", "01.2", "1.02", ".1", "1.", " 1.2", "1.2-rc1", "+1.2", ""})
        EXPECT_EQ(Version::parse(bad).error().message(), "Invalid release version") << bad;
    // The first part has twenty nines, just under 10^20, while the largest unsigned 64-bit value
    // is about 1.8 * 10^19, so the shape is right and just the conversion fails.
    EXPECT_EQ(Version::parse("99999999999999999999.1").error().message(),
              "number too large to fit in target type");
    EXPECT_LT(*Version::parse("0.12"), *Version::parse("0.13"));
    // The first number decides before the second is looked at: 0.13 is below 1.0 although 13 is
    // greater than 0.
    EXPECT_LT(*Version::parse("0.13"), *Version::parse("1.0"));
}

// Members are initialised in the order they are declared, and each needs an earlier one: the
// channel comes from the server, and the archive URL from the channel. Keep that order when adding
// fields.
struct Manifest : ::testing::Test {
    ChannelServer s;
    Channel c = s.channel();
    // One step below the 0.13 that the manifests offer, so a check gets past the version
    // comparison and on to the signature and the contents.
    Version current = *Version::parse("0.12");
    std::string archive_url = c.archive_url(*Version::parse("0.13"));

    // The values are pasted in unescaped, so they must hold no quotes or backslashes. `extra`
    // lands between two keys and has to bring its own trailing comma.
    std::string manifest(const std::string& url, std::uint64_t size, const std::string& sha,
                         const std::string& extra = "") {
        return R"({"schema_version": 1, "version": "0.13", "notes": "# New",)" + extra +
               R"( "platforms": {"linux-x86_64": {"url": ")" + url + R"(", "sha256": ")" + sha +
               R"(", "size": )" + std::to_string(size) + "}}}";
    }
    // Serves `text` signed (or with the given signature) and checks it.
    kiv::Result<std::optional<Release>> offer(const std::string& text,
                                              std::optional<std::string> signature = {}) {
        // The loops below call this many times on one server, so they count on a later serve of a
        // path replacing the earlier one.
        s.serve("/latest.json", text);
        // Without a given signature the text is signed properly, whatever it says. A refusal in
        // that case is therefore about the contents and not about the signature.
        s.serve("/releases/0.13/manifest.json.sig",
                signature ? *signature : Publisher::shared().sign(text));
        return fetch_latest(c, current);
    }
    // Well-formed as a SHA-256 in hex, 64 digits for 32 bytes, but not the digest of any archive
    // here. That is enough where a release is refused or accepted before a body is hashed.
    std::string sha = std::string(64, 'a');
};

TEST_F(Manifest, AcceptsASignedNewerRelease) {
    // The size is 256 * 1024 * 1024, the largest value accepted; one byte more is among the
    // refusals below. The checksum is in capitals to show that the case of the hex digits does not
    // matter.
    auto got = offer(manifest(archive_url, 268'435'456, std::string(64, 'A')));
    ASSERT_TRUE(got) << got.error().alternate();
    // The result wraps an optional: the line above rules out an error, this one rules out "nothing
    // newer".
    ASSERT_TRUE(*got);
    EXPECT_EQ((*got)->version.text(), "0.13");
    EXPECT_EQ((*got)->url, archive_url);
    EXPECT_EQ((*got)->notes, "# New");
    EXPECT_TRUE(archive_url.ends_with("/releases/0.13/kiv-0.13-linux-x86_64.tar.gz"));
}

TEST_F(Manifest, TheSameVersionIsNotNewerEvenUnsigned) {
    s.serve("/latest.json",
            R"({"schema_version": 1, "version": "0.12", "notes": "", "platforms": {}})");
    auto got = fetch_latest(c, current);
    ASSERT_TRUE(got) << got.error().alternate();
    EXPECT_FALSE(*got);
    // No signature was served and none was asked for, so the version comparison comes first. The
    // empty platform list does no harm either, although the same list in a 0.13 manifest is
    // refused.
    EXPECT_EQ(s.hits("/releases/0.12/manifest.json.sig"), 0u);
}

TEST_F(Manifest, RefusesWhatItCouldHaveComputedOrCannotTrust) {
    const std::string other_host =
        "https://downloads.example.org/releases/0.13/kiv-0.13-linux-x86_64.tar.gz";
    std::string upper = archive_url;
    // Changes just the file name at the end of the URL. The host and the folders still match, so
    // the refusal shows that the URL is compared in full and with regard to case.
    upper.replace(upper.find("kiv-0.13"), 3, "KIV");
    // The bad values sit right at the edges: sizes 0 and 268'435'457, checksums of 63 and 65
    // digits, and one of 64 characters that ends in g, which is no hex digit. A repeated key and
    // text after the closing brace make the whole manifest invalid.
    const std::pair<std::string, std::string> cases[] = {
        {manifest(other_host, 10, sha), "Unexpected update download URL"},
        {manifest(upper, 10, sha), "Unexpected update download URL"},
        {manifest(archive_url, 0, sha), "Invalid update download size"},
        {manifest(archive_url, 268'435'457, sha), "Invalid update download size"},
        {manifest(archive_url, 10, std::string(63, 'a')), "Invalid update checksum"},
        {manifest(archive_url, 10, std::string(65, 'a')), "Invalid update checksum"},
        {manifest(archive_url, 10, std::string(63, 'a') + "g"), "Invalid update checksum"},
        {R"({"schema_version": 2, "version": "0.13", "notes": "", "platforms": {}})",
         "Unsupported update manifest"},
        {R"({"schema_version": 1, "version": "0.13", "platforms": {}})", "Invalid update manifest"},
        {R"({"schema_version": 1, "version": "0.13", "version": "0.14", "notes": "", "platforms": {}})",
         "Invalid update manifest"},
        {R"({"schema_version": 1, "version": "0.13", "notes": "", "platforms": {}} x)",
         "Invalid update manifest"},
        {R"({"schema_version": 1, "version": "0.13", "notes": "", "platforms": {}})",
         "No update for this platform"},
        {R"({"schema_version": 1, "version": "v0.13", "notes": "", "platforms": {}})",
         "Invalid release version"},
    };
    for (const auto& [text, message] : cases) {
        auto got = offer(text);
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error().message(), message) << text << "\n" << got.error().alternate();
    }
    // An extra top-level key is fine.
    EXPECT_TRUE(offer(manifest(archive_url, 10, sha, R"( "channel": "stable",)")));
}

TEST_F(Manifest, RefusesSignaturesThatAreNotThePublishersOverTheseBytes) {
    // This manifest would be accepted with a proper signature, so the signature alone decides each
    // case.
    const std::string text = manifest(archive_url, 10, sha);
    const Publisher& p = Publisher::shared();
    // The last case is a genuine signature by the right key, but over one more space. It parses
    // and still fails, because the exact bytes are what is signed.
    const std::pair<std::string, std::string> cases[] = {
        {p.sign(text, "SHA256", true), "Invalid update signature"},
        {"garbage", "Invalid update signature"},
        {p.sign(text, "SHA1"), "Unsupported update signature"},
        {p.sign(text + " "), "Update signature does not match the pinned publisher key"},
    };
    for (const auto& [signature, message] : cases) {
        auto got = offer(text, signature);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), message) << got.error().alternate();
    }
    // Another publisher's key.
    Publisher other;
    // Sound in itself and over the right bytes, but by a key the channel does not pin. The message
    // is the same as for altered bytes.
    auto got = offer(text, other.sign(text));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "Update signature does not match the pinned publisher key");
    // The key built in must itself parse.
    c.public_key = "not a key";
    // The text is signed properly again, so just the pinned key can be at fault. This comes last
    // because the fixture's channel is unusable from here on.
    got = offer(text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "Invalid embedded update signing key");
}

// A publisher's key signs with its primary key or, in the usual layout of a primary key kept
// for certifying, with a subkey bound to it: both are accepted. A subkey that is revoked,
// expired or not bound to the pinned primary key is refused.
TEST(PublisherKey, AcceptsASigningSubkeyOnlyWhileItIsBoundAndUsable) {
    const std::string data = "{\"schema_version\": 1}\n";
    SigningKey primary_signs(SigningKey::Layout::PrimarySigns);
    SigningKey subkey_signs(SigningKey::Layout::SubkeySigns);
    for (const SigningKey* key : {&primary_signs, &subkey_signs}) {
        auto verified = verify_signature(key->public_armored(), data, key->sign(data));
        EXPECT_TRUE(verified) << verified.error().alternate();
        // Same key and same signature, with one space added to the data: without this check, a
        // verifier that accepts everything would pass the line above.
        EXPECT_FALSE(verify_signature(key->public_armored(), data + " ", key->sign(data)));
    }

    SigningKey stranger(SigningKey::Layout::SubkeySigns, "Other <other@example.org>");
    SigningKey revoked(SigningKey::Layout::SubkeySigns);
    // Signed while the subkey is still usable, then revoked. The public key is exported further
    // down, so it carries the revocation, and an old signature is refused along with the subkey.
    // The expired key below follows the same order.
    const std::string revoked_signature = revoked.sign(data);
    revoked.revoke_subkey();
    SigningKey expired(SigningKey::Layout::SubkeySigns);
    const std::string expired_signature = expired.sign(data);
    expired.expire_subkey();
    const struct {
        const char* what;
        std::string key, signature, cause;
    } refused[] = {
        {"a subkey spliced in from another key", SigningKey::spliced(subkey_signs, stranger),
         stranger.sign(data), "not validly bound"},
        {"another key's subkey", subkey_signs.public_armored(), stranger.sign(data), ""},
        {"a revoked subkey", revoked.public_armored(), revoked_signature, "revoked"},
        {"an expired subkey", expired.public_armored(), expired_signature, "expired"},
    };
    // The four cases share one message, and what tells them apart is the cause in the longer
    // alternate text. Checking the message alone would not show that the key failed for the
    // intended reason.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        auto verified = verify_signature(c.key, data, c.signature);
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.error().message(),
                  "Update signature does not match the pinned publisher key")
            << verified.error().alternate();
        EXPECT_NE(verified.error().alternate().find(c.cause), std::string::npos)
            << verified.error().alternate();
    }
}

TEST_F(Manifest, FetchesOnlyPlainSuccessesWithinTheirLimits) {
    const Agent a = agent(30, c);
    // The limit is inclusive: a body of MAX_MANIFEST_BYTES + 1 is refused, and one of exactly
    // MAX_MANIFEST_BYTES, served next, is accepted.
    s.serve("/big", std::string(MAX_MANIFEST_BYTES + 1, 'x'));
    EXPECT_EQ(fetch_bytes(a, c.base_url + "/big", MAX_MANIFEST_BYTES).error().message(),
              "Update metadata is too large");
    s.serve("/exact", std::string(MAX_MANIFEST_BYTES, 'x'));
    EXPECT_TRUE(fetch_bytes(a, c.base_url + "/exact", MAX_MANIFEST_BYTES));
    // 204 and 206 are success codes in HTTP too, but a body that is absent or partial is no use
    // here. The 302 gets the same refusal and is not followed.
    for (int status : {204, 206, 302})
        s.serve("/s" + std::to_string(status), "", status);
    for (int status : {204, 206, 302})
        EXPECT_EQ(fetch_bytes(a, c.base_url + "/s" + std::to_string(status), 100).error().message(),
                  "Unexpected update server response")
            << status;
    EXPECT_FALSE(fetch_bytes(a, c.base_url + "/missing", 100)); // 404: the client's own text
    std::string plain = c.base_url;
    // Cuts the five letters of "https" down to "http" and leaves host and port alone, so the
    // request goes to the same server without TLS.
    plain.replace(0, 5, "http");
    EXPECT_FALSE(fetch_bytes(a, plain + "/exact", 100));
    // The one hit is the fetch over HTTPS above. The plain request failed without being served.
    EXPECT_EQ(s.hits("/exact"), 1u);
}

struct Download : Manifest {
    kiv::testing::TempDir dir;
    // Builds the release by hand, without manifest or signature, so that the announced size and
    // digest can disagree with the body served.
    Release release(const std::string& body, std::uint64_t size, std::string digest) {
        s.serve("/archive", body);
        return Release{*Version::parse("0.13"), c.base_url + "/archive", std::move(digest), size,
                       ""};
    }
    kiv::Status into_file(const Release& r) {
        // Truncating on each call means that a look at the file shows the latest download alone.
        // The descriptor stays with the caller, which closes it whether the download succeeded or
        // not.
        int fd = ::open((dir.path() / "download").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        auto done = download(c, r, fd);
        ::close(fd);
        return done;
    }
};

TEST_F(Download, ChecksSizeAndDigestWhileItStreams) {
    const std::string body(200'000, 'k');
    std::string upper = sha256_hex(body);
    for (auto& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ASSERT_TRUE(into_file(release(body, body.size(), sha256_hex(body))));
    EXPECT_EQ(kiv::test::slurp(dir.path() / "download"), body);
    EXPECT_TRUE(into_file(release(body, body.size(), upper)));

    std::string changed = body;
    changed[1000] = 'x';
    // In turn: one byte too many, one too few, the right length with one byte changed, and an
    // empty body. The empty one has the digest that fits it and still fails as incomplete, so the
    // size is settled before the checksum.
    const std::tuple<std::string, std::uint64_t, std::string, std::string> cases[] = {
        {body + "!", body.size(), sha256_hex(body), "Update exceeds its advertised size"},
        {body.substr(1), body.size(), sha256_hex(body), "Incomplete update download"},
        {changed, body.size(), sha256_hex(body), "Update checksum does not match"},
        {"", 10, sha256_hex(""), "Incomplete update download"},
    };
    for (const auto& [served, size, digest, message] : cases) {
        auto done = into_file(release(served, size, digest));
        ASSERT_FALSE(done) << message;
        EXPECT_EQ(done.error().message(), message);
    }
    // Nothing past the announced size reaches the file.
    EXPECT_LE(std::filesystem::file_size(dir.path() / "download"), 10u);
    s.serve("/moved", "", 302);
    // The status is refused before size or digest count, so the placeholder checksum does not
    // matter. The wording differs from that of fetch_bytes, which speaks of the update server.
    auto moved = into_file(Release{*Version::parse("0.13"), c.base_url + "/moved", sha, 10, ""});
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message(), "Unexpected download server response");
}

} // namespace
