#include "git/head_files.h"

#include "base/strings.h"
#include "git/command.h"
#include "git/object_id.h"
#include "sys/environment.h"
#include "sys/files.h"

#include <algorithm>
#include <string_view>

namespace kiv::git {

namespace {

// HEAD, a loose ref, a gitdir or commondir file: a line each.
constexpr std::uint64_t SMALL_FILE_BYTES = 4096;
// Past this the scan costs about what git's own answer does.
constexpr std::uint64_t PACKED_REFS_BYTES = 8u << 20;

enum class Found { Read, Absent, Unusable };

struct FileText {
    Found found = Found::Unusable;
    std::string bytes;
};

// The file at `path` itself, never through a symbolic link, nor a FIFO, nor oversized.
FileText read_plain(const fs::path& path, std::uint64_t max_bytes) {
    sys::FileReadOptions options;
    options.follow_links = false;
    options.absent_is_outcome = true;
    options.max_bytes = max_bytes;
    Result<sys::FileRead> read = sys::read_file(path, options);
    if (!read)
        return {};
    switch (read->kind) {
    case sys::FileRead::Read:
        return {Found::Read, std::move(read->bytes)};
    case sys::FileRead::Absent:
        // A folder reads as absent: only a missing entry is one.
        if (sys::link_status(path))
            return {};
        return {Found::Absent, {}};
    default:
        return {};
    }
}

// "<id>\n" as a whole file; the id alone.
std::optional<std::string_view> id_line(std::string_view text) {
    if (!text.ends_with('\n'))
        return std::nullopt;
    text.remove_suffix(1);
    if (!is_object_id(text))
        return std::nullopt;
    return text;
}

// The object id `name` has in a packed-refs text: none inside `found` when it is not there;
// nothing at all when the text is not one this reader follows.
std::optional<std::optional<std::string>> packed_ref(std::string_view text, std::string_view name) {
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        if (lf == std::string_view::npos)
            return std::nullopt;
        std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf + 1);
        // The header names the traits; a peeled line belongs to the tag above it.
        if (line.starts_with('#') || line.starts_with('^'))
            continue;
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos || !is_object_id(line.substr(0, space)))
            return std::nullopt;
        if (line.substr(space + 1) == name)
            return std::optional<std::string>(std::string(line.substr(0, space)));
    }
    return std::optional<std::string>();
}

fs::path joined(const fs::path& base, std::string_view rest) {
    return rest.starts_with('/') ? fs::path(rest) : base / fs::path(rest);
}

// The common directory a git directory names in its "commondir" file, else itself.
std::optional<fs::path> common_dir_of(const fs::path& git_dir) {
    FileText common = read_plain(git_dir / "commondir", SMALL_FILE_BYTES);
    if (common.found == Found::Absent)
        return git_dir;
    if (common.found != Found::Read || !common.bytes.ends_with('\n'))
        return std::nullopt;
    std::string_view rest = std::string_view(common.bytes).substr(0, common.bytes.size() - 1);
    if (rest.empty() || rest.find('\n') != std::string_view::npos)
        return std::nullopt;
    return joined(git_dir, rest);
}

} // namespace

std::optional<HeadFiles> head_from_git_dir(const fs::path& git_dir) {
    // A repository chosen by the environment is git's to find.
    if (sys::env_var("GIT_DIR") || sys::env_var("GIT_COMMON_DIR"))
        return std::nullopt;
    const std::optional<fs::path> common = common_dir_of(git_dir);
    if (!common)
        return std::nullopt;
    // Another ref store keeps a placeholder HEAD: its refs are not files.
    if (sys::link_status(*common / "reftable"))
        return std::nullopt;
    FileText head = read_plain(git_dir / "HEAD", SMALL_FILE_BYTES);
    if (head.found != Found::Read)
        return std::nullopt;
    if (auto id = id_line(head.bytes))
        return HeadFiles{std::string(*id) + "\n", std::nullopt};
    constexpr std::string_view prefix = "ref: ";
    if (!head.bytes.starts_with(prefix) || !head.bytes.ends_with('\n'))
        return std::nullopt;
    std::string_view name = std::string_view(head.bytes).substr(prefix.size());
    name.remove_suffix(1);
    if (!command::plain_branch_ref(name))
        return std::nullopt;
    HeadFiles out;
    out.branch = std::string(name) + "\n";
    // Branches live in the common directory; a loose ref wins over a packed one.
    FileText loose = read_plain(*common / fs::path(name), SMALL_FILE_BYTES);
    if (loose.found == Found::Read) {
        auto id = id_line(loose.bytes);
        if (!id)
            return std::nullopt;
        out.head = std::string(*id) + "\n";
        return out;
    }
    if (loose.found != Found::Absent)
        return std::nullopt;
    FileText packed = read_plain(*common / "packed-refs", PACKED_REFS_BYTES);
    if (packed.found == Found::Unusable)
        return std::nullopt;
    if (packed.found == Found::Read) {
        auto id = packed_ref(packed.bytes, name);
        if (!id)
            return std::nullopt;
        if (*id)
            out.head = **id + "\n";
    }
    // Neither loose nor packed: the branch is not born yet.
    return out;
}

} // namespace kiv::git
