#include "git/repository.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "git/internal.h"
#include "git/remote.h"
#include "git/repo_facts.h"
#include "git/run.h"

#include <charconv>
#include <future>

namespace kiv::git {

std::pair<std::uint32_t, std::uint32_t> parse_ahead_behind(std::string_view output) {
    std::vector<std::string_view> words;
    std::size_t p = 0;
    while (words.size() < 2 && p < output.size()) {
        while (p < output.size() && std::isspace(static_cast<unsigned char>(output[p])))
            ++p;
        std::size_t start = p;
        while (p < output.size() && !std::isspace(static_cast<unsigned char>(output[p])))
            ++p;
        if (p > start)
            words.push_back(output.substr(start, p - start));
    }
    if (words.size() < 2)
        return {0, 0};
    auto number = [](std::string_view w) -> std::optional<std::uint32_t> {
        if (w.starts_with('+'))
            w.remove_prefix(1);
        std::uint32_t value = 0;
        auto [end, error] = std::from_chars(w.data(), w.data() + w.size(), value);
        if (w.empty() || error != std::errc() || end != w.data() + w.size())
            return std::nullopt;
        return value;
    };
    auto behind = number(words[0]), ahead = number(words[1]);
    if (!behind || !ahead)
        return {0, 0};
    return {*behind, *ahead};
}

namespace {

// The facts besides the status.
Result<RepoInfo> read_facts(const fs::path& dir) {
    std::optional<fs::path> root = toplevel(dir);
    if (!root)
        return fail("not a git repository");
    RepoInfo info;
    info.root = *root;
    auto trimmed = [&](const std::vector<std::string>& args) -> std::optional<std::string> {
        auto out = run_read(info.root, args);
        if (!out)
            return std::nullopt;
        return std::string(trim(*out));
    };
    info.head = trimmed({"rev-parse", "--short", "HEAD"}).value_or("");
    info.branch = trimmed({"symbolic-ref", "--short", "-q", "HEAD"});
    if (info.branch && info.branch->empty())
        info.branch.reset();
    info.detached = !info.branch;
    if (auto counts =
            run_read(info.root, {"rev-list", "--left-right", "--count", "@{upstream}...HEAD"}))
        std::tie(info.behind, info.ahead) = parse_ahead_behind(*counts);
    info.worktrees = worktrees(info.root);
    if (auto origin = trimmed({"remote", "get-url", "origin"}))
        info.origin = remote::redacted_url(*origin);
    return info;
}

} // namespace

Result<RepoInfo> repo_info(const fs::path& dir) {
    // An unchanged repository's facts are known: only its status is read again.
    std::optional<RepoInfo> info = kept_facts(dir);
    if (!info)
        info = TRY(read_and_keep_facts(dir, [&] { return read_facts(dir); }));
    info->changes.clear();
    info->status_known = false;
    if (auto raw = run_status(info->root); raw && *raw) {
        if (auto entries = parse_status(**raw)) {
            info->changes = std::move(*entries);
            info->status_known = true;
        }
    }
    return std::move(*info);
}

std::optional<fs::path> toplevel(const fs::path& dir) {
    auto out = run_read(dir, {"rev-parse", "--show-toplevel"});
    if (!out)
        return std::nullopt;
    std::string_view text = trim(*out);
    if (text.empty())
        return std::nullopt;
    return canonical_or(fs::path(text));
}

namespace {

std::optional<std::string> output_or_none(const fs::path& dir,
                                          const std::vector<std::string>& args) {
    auto out = run(dir, args);
    if (!out)
        return std::nullopt;
    return std::move(*out);
}

std::optional<std::string> symbolic_head(const fs::path& dir) {
    return output_or_none(dir, {"symbolic-ref", "--quiet", "HEAD"});
}

// The queries of `locate` one by one, from the top level: for what one rev-parse cannot answer.
Location locate_one_by_one(const fs::path& dir) {
    Location out;
    out.toplevel = toplevel(dir);
    const fs::path cwd = out.toplevel.value_or(dir);
    if (auto git_dir = run(cwd, {"rev-parse", "--absolute-git-dir"}))
        out.git_dir = fs::path(std::string(trim(*git_dir)));
    std::tie(out.head, out.branch) = read_head(cwd);
    return out;
}

} // namespace

std::pair<std::optional<std::string>, std::optional<std::string>> read_head(const fs::path& dir) {
    auto branch = std::async(std::launch::async, [&] { return symbolic_head(dir); });
    std::optional<std::string> head = output_or_none(dir, {"rev-parse", "--verify", "HEAD"});
    return {std::move(head), branch.get()};
}

namespace {

// One rev-parse for the top level, the git directory and HEAD: none when git's answer is not the
// three (or, for an unborn or missing HEAD, two) lines it gives inside a work tree, or a path
// holds a line feed.
std::optional<Location> rev_parse_location(const fs::path& dir) {
    auto out =
        read(dir, {"rev-parse", "--show-toplevel", "--absolute-git-dir", "--verify", "-q", "HEAD"});
    // Exit 1 is an unborn or missing HEAD; anything else (outside a work tree, say) and a path
    // with a line feed in it are left to the queries one by one.
    const int code = out && out->status.signal == 0 ? out->status.code : -1;
    if (code != 0 && code != 1)
        return std::nullopt;
    std::vector<std::string_view> lines;
    const std::string text = text::utf8::sanitize(out->stdout_bytes);
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    if (lines.size() != (code == 0 ? 3u : 2u) || trim(lines[0]).empty())
        return std::nullopt;
    Location found;
    found.toplevel = canonical_or(fs::path(std::string(trim(lines[0]))));
    found.git_dir = fs::path(std::string(trim(lines[1])));
    if (code == 0)
        found.head = std::string(lines[2]) + "\n";
    return found;
}

} // namespace

Location locate(const fs::path& dir) {
    // HEAD names the same ref from anywhere in the work tree: the branch is read meanwhile.
    auto branch = std::async(std::launch::async, [&] { return symbolic_head(dir); });
    std::optional<Location> found = rev_parse_location(dir);
    if (!found) {
        branch.wait();
        return locate_one_by_one(dir);
    }
    found->branch = branch.get();
    return std::move(*found);
}

std::optional<Location> confirm_location(const fs::path& dir, const fs::path& git_dir,
                                         const HeadFiles& head) {
    std::optional<Location> found = rev_parse_location(dir);
    if (!found || found->head != head.head ||
        canonical_or(*found->git_dir) != canonical_or(git_dir))
        return std::nullopt;
    found->branch = head.branch;
    return found;
}

} // namespace kiv::git
