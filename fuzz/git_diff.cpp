// git's unified diff: files, hunks and lines, the hunk headers, the count check, one-hunk patches
// for git apply and the editor's gutter records.
#include "check.h"
#include "git/diff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv::git::diff;
    std::string_view text = kiv::fuzz::text_of(data, size);
    std::vector<FileDiff> files = parse_unified(text);
    (void)counts_match(files);
    for (const FileDiff& file : files) {
        (void)file.mode_note();
        for (const Hunk& hunk : file.hunks) {
            (void)parse_hunk_header(hunk.header);
            (void)hunk_patch(file, hunk);
            for (const DiffLine& line : hunk.lines) {
                for (const ByteRange& range : line.emphasis)
                    kiv::fuzz::check(range.start <= range.end && range.end <= line.text.size(),
                                     "an emphasis range outside its line");
                (void)tokenize(line.text);
            }
        }
    }
    (void)gutter_hunks(text);
    if (!text.empty() && text.front() == '"')
        (void)take_quoted(text);
    return 0;
}
