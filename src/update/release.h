// The client side of the update channel up to an accepted release: the HTTPS client settings,
// bounded fetches, the signed release manifest, the two-part version and the archive download.
#pragma once

#include "base/result.h"

#include <compare>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::updater::release {

// A release version of exactly two parts, ordered by major then minor.
struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;

    static Result<Version> parse(std::string_view text);
    std::string text() const;
    auto operator<=>(const Version&) const = default;
};

struct Artifact {
    std::string url;
    std::string sha256;
    std::uint64_t size = 0;
};

struct Release {
    Version version;
    std::string url;
    std::string sha256;
    std::uint64_t size = 0;
    std::string notes;
};

// Where updates come from and who signs them. The program uses the build's own; tests give a
// loopback server, their own key and a certificate authority to trust.
struct Channel {
    std::string base_url;
    std::string public_key;
    std::string platform_key = "linux-x86_64";
    // Test only: a PEM file of certificates to trust instead of the system's.
    std::string ca_file;

    static Channel built_in();
    // "tar.gz", or "zip" for the macos-/windows- keys.
    std::string extension() const;
    std::string manifest_url() const;
    std::string signature_url(const Version& v) const;
    std::string archive_url(const Version& v) const;
};

inline constexpr std::uint64_t MAX_ARCHIVE_SIZE = 268'435'456;
inline constexpr std::size_t MAX_MANIFEST_BYTES = 1'048'576;
inline constexpr std::size_t MAX_SIGNATURE_BYTES = 65'536;

// The HTTPS client settings of every update request: HTTPS only, no redirects, a 10-second
// connection limit, the overall limit given, the program's user agent.
struct Agent {
    long timeout_seconds = 30;
    std::string ca_file;
};
Agent agent(long timeout_seconds, const Channel& channel);

// The body of a 200 response, at most `limit` bytes.
Result<std::string> fetch_bytes(const Agent& agent, const std::string& url, std::size_t limit);

// The manifest's own checks, before its signature: none when it offers nothing newer.
Result<std::optional<Release>> check_manifest(const Channel& channel, std::string_view manifest,
                                              const Version& current);

// Checks a manifest's bytes (and, for a newer release, its signature fetched from the channel):
// none when it offers nothing newer than `current`.
Result<std::optional<Release>> accept_manifest(const Channel& channel, const Agent& agent,
                                               std::string_view manifest, const Version& current);

// Fetches the manifest and accepts it.
Result<std::optional<Release>> fetch_latest(const Channel& channel, const Version& current);

// Verifies a detached binary OpenPGP signature over `data` with the armoured public key, with
// the manifest's sentences: made by its primary key or by a signing subkey validly bound to it,
// usable now. Everything the program checks is signed under this one rule.
Status verify_signature(std::string_view public_key, std::string_view data,
                        std::string_view signature);

// Streams the release's archive into `fd`, checking its size and SHA-256 while it arrives.
Status download(const Channel& channel, const Release& release, int fd);

} // namespace kiv::updater::release
