// The update manifest: JSON from the update server, read before its signature is checked. A
// release it accepts must name exactly the archive address the program computes, with a size
// and a digest of the accepted forms.
#include "check.h"
#include "update/release.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv::updater::release;
    Channel channel;
    channel.base_url = "https://updates.example.org";
    auto release = check_manifest(channel, kiv::fuzz::text_of(data, size), Version{0, 12});
    if (!release || !*release)
        return 0;
    const Release& r = **release;
    kiv::fuzz::check(r.version > (Version{0, 12}), "an older release was accepted");
    kiv::fuzz::check(r.url == channel.archive_url(r.version), "a foreign address was accepted");
    kiv::fuzz::check(r.size >= 1 && r.size <= MAX_ARCHIVE_SIZE, "a size out of range was accepted");
    kiv::fuzz::check(r.sha256.size() == 64, "a malformed digest was accepted");
    kiv::fuzz::check(Version::parse(r.version.text()) &&
                         *Version::parse(r.version.text()) == r.version,
                     "a version does not read back");
    return 0;
}
