#include "git/blobs.h"

#include "base/utf8.h"
#include "git/command.h"
#include "git/run.h"
#include "sys/process.h"

#include <charconv>

namespace kiv::git {

std::optional<std::string> show_head(const fs::path& repo, const fs::path& path) {
    auto out = run_read(repo, {"show", "--no-ext-diff", "--no-textconv",
                               "HEAD:" + text::utf8::sanitize(path.string())});
    if (!out)
        return std::nullopt;
    return std::move(*out);
}

std::optional<std::string> show_rev(const fs::path& repo, std::string_view revision,
                                    const fs::path& path) {
    // "rev:path" beginning with "-" would be read as an option of git show.
    if (revision.empty() || revision.starts_with('-'))
        return std::nullopt;
    auto out =
        run(repo, {"show", std::string(revision) + ":" + text::utf8::sanitize(path.string())});
    if (!out)
        return std::nullopt;
    return std::move(*out);
}

namespace {

// One object of a "cat-file --batch" answer: "<id> <type> <size>" then the bytes and a line feed,
// or "<name> missing" (or "ambiguous") alone. Advances `at` past it; none for no blob.
std::optional<std::string> next_batch_object(std::string_view out, std::size_t& at, bool& broken) {
    const std::size_t end = out.find('\n', at);
    if (end == std::string_view::npos) {
        broken = true;
        return std::nullopt;
    }
    const std::string_view header = out.substr(at, end - at);
    at = end + 1;
    const std::size_t last = header.rfind(' ');
    const std::size_t middle = last == std::string_view::npos || last == 0
                                   ? std::string_view::npos
                                   : header.rfind(' ', last - 1);
    std::size_t size = 0;
    const std::string_view digits =
        last == std::string_view::npos ? std::string_view() : header.substr(last + 1);
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    // A name's own spaces never end in a size: a line that does not parse is an answer without
    // bytes.
    if (middle == std::string_view::npos || digits.empty() || ec != std::errc() ||
        ptr != digits.data() + digits.size() || header.find(' ') != middle)
        return std::nullopt;
    if (size > out.size() - at || out.size() - at - size < 1 || out[at + size] != '\n') {
        broken = true;
        return std::nullopt;
    }
    std::string bytes(out.substr(at, size));
    at += size + 1;
    if (header.substr(middle + 1, last - middle - 1) != "blob")
        return std::nullopt;
    return bytes;
}

std::optional<std::string> read_blob_alone(const fs::path& repo, const std::string& name) {
    sys::Command cmd = command::command(repo);
    cmd.arg("cat-file").arg("blob").arg("--end-of-options").arg(name);
    auto out = sys::run(cmd, sys::capped_read());
    if (!out || out->stdout_truncated || !out->status.success())
        return std::nullopt;
    return std::move(out->stdout_bytes);
}

} // namespace

std::vector<std::optional<std::string>> read_blobs(const fs::path& repo,
                                                   std::span<const std::string> names) {
    std::vector<std::optional<std::string>> blobs(names.size());
    std::vector<std::size_t> batched;
    std::string input;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The batch reads a line per name, a carriage return before its end dropped.
        if (names[i].find_first_of("\r\n") != std::string::npos)
            blobs[i] = read_blob_alone(repo, names[i]);
        else {
            batched.push_back(i);
            input += names[i];
            input += '\n';
        }
    }
    if (batched.empty())
        return blobs;
    sys::Command cmd = command::command(repo);
    cmd.arg("cat-file").arg("--batch").arg("--buffer");
    cmd.stdin_mode = sys::Stdio::Pipe;
    // Past the cap the objects read whole are kept and the rest stay unknown.
    sys::RunOptions options = sys::capped_read();
    options.input = std::move(input);
    auto out = sys::run(cmd, options);
    if (!out || (!out->stdout_truncated && !out->status.success()))
        return blobs;
    std::size_t at = 0;
    bool broken = false;
    for (std::size_t i : batched) {
        blobs[i] = next_batch_object(out->stdout_bytes, at, broken);
        if (broken) {
            blobs[i].reset();
            break;
        }
    }
    return blobs;
}

} // namespace kiv::git
