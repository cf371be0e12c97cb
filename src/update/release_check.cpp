/*
 * Runs a release through its checks in order and stops at the first failure. The manifest's bytes
 * yield the offered release, the signature is verified over those same bytes, and the release then
 * gives the archive's place, size and digest. The archive is unpacked into a temporary folder for
 * the last checks. The version expected throughout is the one stamped into this executable.
 */
#include "update/release_check.h"

#include "base/hash.h"
#include "base/strings.h"
#include "sys/files.h"
#include "update/build_settings.h"
#include "update/release.h"
#include "update/staged.h"

namespace kiv::updater::release {

namespace fs = std::filesystem;

namespace {

// Absent, non-regular and oversized files come back as successful reads with a kind, so they are
// tested here; a failed read leaves through TRY.
Result<std::string> read_bounded(const fs::path& path, std::uint64_t limit) {
    auto read = TRY(sys::read_file(path, {.max_bytes = limit, .name_the_path = true}));
    if (read.kind == sys::FileRead::Absent || read.kind == sys::FileRead::NotRegular)
        return fail("no file at " + path.string());
    if (read.kind == sys::FileRead::TooLarge)
        return fail("Update metadata is too large");
    return std::move(read.bytes);
}

// The size and digest checks the download makes while it streams, on the file itself.
Status check_archive(const fs::path& path, const Release& release) {
    Sha256 digest;
    std::uint64_t size = 0;
    // Each piece goes straight to the digest and the counter, so this code never gathers the
    // archive in memory.
    TRY(sys::read_file(path, {.max_bytes = MAX_ARCHIVE_SIZE, .name_the_path = true},
                       [&](std::string_view piece) {
                           digest.add(piece);
                           size += piece.size();
                       }));
    if (size > release.size)
        return fail("Update exceeds its advertised size");
    if (size < release.size)
        return fail("Incomplete update download");
    // Hex digits are compared without regard to case, as "AB" and "ab" spell the same byte.
    if (!ascii_iequals(digest.finish_hex(), release.sha256))
        return fail("Update checksum does not match");
    return ok();
}

} // namespace

Status check_published(const fs::path& dir) {
    if (build::DEVELOPMENT_BUILD)
        return fail("A development build has no update channel");
    const Channel channel = Channel::built_in();
    const Version own = TRY(Version::parse(build::VERSION));
    const std::string manifest = TRY(read_bounded(dir / "latest.json", MAX_MANIFEST_BYTES));
    // Any installed version older than this one takes it; 0.0 stands for them all.
    auto offered = TRY(check_manifest(channel, manifest, Version{}));
    if (!offered)
        return fail("The manifest offers nothing newer than 0.0");
    // The match must be exact: a manifest offering 1.5 fails for an executable stamped 1.4, though
    // it is newer.
    if (offered->version != own)
        return fail("The manifest offers " + offered->version.text() +
                    " but the executable is stamped " + own.text());
    const fs::path release_dir = dir / "releases" / own.text();
    const std::string signature =
        TRY(read_bounded(release_dir / "manifest.json.sig", MAX_SIGNATURE_BYTES));
    TRY(verify_signature(channel.public_key, manifest, signature));
    // The address was checked to be the computed one under the base; its file is beside it.
    const fs::path archive = dir / offered->url.substr(channel.base_url.size() + 1);
    TRY(check_archive(archive, *offered));
    auto made = TRY(sys::create_unique_dir((fs::temp_directory_path() / "kiv-check-").string()));
    // From here on, each return deletes the unpacked folder through this owner.
    install::TempDir unpacked{std::move(made)};
    TRY(install::unpack(archive, unpacked.path()));
    const fs::path folder = unpacked.path() / install::ARCHIVE_ROOT;
    // With an error code passed, a missing path gives false instead of an exception.
    std::error_code ec;
    if (!fs::is_regular_file(folder / install::EXECUTABLE, ec))
        return fail("Update does not contain Kiv");
    return install::verify_release_folder(channel, folder, own);
}

} // namespace kiv::updater::release
