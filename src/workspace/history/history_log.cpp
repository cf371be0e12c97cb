#include "workspace/history/history_log.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "git/object_id.h"

namespace kiv::workspace::history {

std::vector<std::string> log_args(const std::string& path) {
    // A user's log.showSignature would put the signature program's report (and run it) among
    // the records, and colour settings their escapes.
    return {"log",
            "--no-show-signature",
            "--no-color",
            "--follow",
            "--name-only",
            "-z",
            "--format=%H%x00%h%x00%cr%x00%an%x00%s",
            "--",
            path};
}

std::vector<git::HistoryEntry> parse_log(std::string_view output, const std::string& requested) {
    // Each commit prints its five fields, then "\n" and the file's name: H h date author subject
    // "\nname", all NUL-terminated; the next commit follows directly.
    std::vector<std::string_view> tokens = split_fields(output, '\0', EmptyFields::keep);
    std::vector<git::HistoryEntry> entries;
    std::size_t i = 0;
    while (i < tokens.size()) {
        if (!git::is_object_id(tokens[i])) {
            ++i;
            continue;
        }
        if (i + 5 > tokens.size())
            break;
        // A record cut short: the next one starts inside its fields.
        std::size_t next = i + 1;
        while (next < i + 5 && !git::is_object_id(tokens[next]))
            ++next;
        if (next < i + 5) {
            i = next;
            continue;
        }
        git::HistoryEntry entry{std::string(tokens[i]),     std::string(tokens[i + 1]),
                                std::string(tokens[i + 2]), std::string(tokens[i + 3]),
                                std::string(tokens[i + 4]), requested};
        i += 5;
        if (i < tokens.size() && tokens[i].starts_with('\n')) {
            std::string_view name = tokens[i].substr(1);
            if (!name.empty())
                entry.path = std::string(name);
            ++i;
        }
        // Any further names of the same commit are not the followed file's.
        while (i < tokens.size() && !git::is_object_id(tokens[i]))
            ++i;
        entries.push_back(std::move(entry));
    }
    return entries;
}

Result<std::vector<git::HistoryEntry>> load(const std::filesystem::path& root,
                                            const std::filesystem::path& path) {
    const std::string text = text::utf8::sanitize(path.native());
    auto out = git::run(root, log_args(text));
    if (!out)
        return fail(out.error());
    return parse_log(*out, text);
}

Result<std::optional<std::string>> text_at(const std::filesystem::path& root,
                                           const std::string& hash, const std::string& path) {
    if (!git::is_object_id(hash))
        return std::optional<std::string>();
    auto out = git::run(root, {"show", hash + ":" + path});
    if (!out) {
        const std::string message = out.error().message();
        // The file was added later, or had another name then: that side is simply empty.
        if (message.find("does not exist") != std::string::npos ||
            message.find("exists on disk, but not in") != std::string::npos)
            return std::optional<std::string>();
        return fail(out.error());
    }
    std::string text;
    text.reserve(out->size());
    for (std::size_t k = 0; k < out->size(); ++k) {
        if ((*out)[k] == '\r' && k + 1 < out->size() && (*out)[k + 1] == '\n')
            continue;
        text += (*out)[k];
    }
    return std::optional<std::string>(std::move(text));
}

} // namespace kiv::workspace::history
