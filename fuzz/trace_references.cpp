// Pasted text searched for file references by the trace view.
#include "check.h"
#include "workspace/trace_view/parse.h"

#include <set>
#include <tuple>

// Parses the input as pasted text and checks the result: the number of references stays within the
// cap, and each has a usable path and a line counted from one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kiv::fuzz::check;
    auto refs = kiv::workspace::trace_view::parse_references(kiv::fuzz::text_of(data, size));
    check(refs.size() <= kiv::workspace::trace_view::MAX_REFERENCES, "more than the cap");
    std::set<std::tuple<std::string, std::uint64_t, std::optional<std::uint64_t>>> seen;
    for (const auto& ref : refs) {
        check(!ref.path.empty() && ref.path.back() != '.', "empty path or trailing dot");
        check(!ref.path.starts_with("//"), "path starting with two slashes");
        check(ref.line >= 1 && (!ref.column || *ref.column >= 1), "zero line or column");
        // emplace reports false for a path, line and column already seen; no column differs from
        // column 1.
        check(seen.emplace(ref.path, ref.line, ref.column).second, "duplicate reference");
    }
    return 0;
}
