// git's log of a file's history (records split by 0x1e, fields by 0x1f, then names) and the
// "rev-list --left-right --count" answer.
#include "check.h"
#include "git/history.h"
#include "git/repository.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = kiv::fuzz::text_of(data, size);
    (void)kiv::git::parse_history(text, "src/main.cpp");
    (void)kiv::git::parse_ahead_behind(text);
    return 0;
}
