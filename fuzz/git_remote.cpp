// Remote addresses from a repository's configuration: the forge's parse and the form stored
// and shown, which must never keep what looks like a credential of an http(s) URL.
#include "check.h"
#include "git/remote.h"
#include "requests/records/forge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = kiv::fuzz::text_of(data, size);
    (void)kiv::requests::forge::parse_remote(text);
    std::string shown = kiv::git::remote::redacted_url(text);
    // What a redaction left must hold nothing a second one would still remove.
    kiv::fuzz::check(kiv::git::remote::redacted_url(shown) == shown, "redaction is not final");
    (void)kiv::requests::forge::parse_remote(shown);
    return 0;
}
