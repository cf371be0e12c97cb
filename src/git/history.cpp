/*
 * Builds the arguments of a git log listing and turns its output into entries. Both halves share
 * one format, so they must change together: byte 0x1e opens a commit's record, 0x1f parts its five
 * header fields, and the file name follows on a later line.
 */
#include "git/history.h"

#include "base/strings.h"

namespace kiv::git {

std::vector<std::string> history_args(const std::string& path) {
    // "--follow" carries the listing past renames, so the name can differ between commits; "--"
    // keeps a path with a leading dash from being read as an option.
    return {"log",         "--no-show-signature",
            "--no-color",  "--follow",
            "--name-only", "--format=%x1e%H%x1f%h%x1f%cr%x1f%an%x1f%s",
            "--",          path};
}

std::vector<HistoryEntry> parse_history(std::string_view output, const std::string& requested) {
    std::vector<HistoryEntry> entries;
    std::size_t start = 0;
    while (start <= output.size()) {
        std::size_t sep = output.find('\x1e', start);
        std::string_view record = output.substr(
            start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
        std::vector<std::string_view> lines = split_lines(record, LineEnds::drop_cr_lf);
        if (!lines.empty()) {
            std::vector<std::string_view> fields;
            std::string_view header = lines.front();
            std::size_t at = 0;
            while (true) {
                std::size_t us = header.find('\x1f', at);
                fields.push_back(header.substr(at, us == std::string_view::npos ? us : us - at));
                if (us == std::string_view::npos)
                    break;
                at = us + 1;
            }
            // Text before the first 0x1e has no full header and yields no entry; a 0x1f inside a
            // subject cuts it there, as fields past the fifth are ignored.
            if (fields.size() >= 5) {
                HistoryEntry entry{std::string(fields[0]), std::string(fields[1]),
                                   std::string(fields[2]), std::string(fields[3]),
                                   std::string(fields[4]), requested};
                // The first nonblank line replaces `requested`, which stays when git lists no
                // name.
                for (std::size_t i = 1; i < lines.size(); ++i) {
                    std::string_view name = trim(lines[i]);
                    if (!name.empty()) {
                        entry.path = std::string(name);
                        break;
                    }
                }
                entries.push_back(std::move(entry));
            }
        }
        if (sep == std::string_view::npos)
            break;
        start = sep + 1;
    }
    return entries;
}

} // namespace kiv::git
