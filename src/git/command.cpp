/*
 * Builds and runs git commands, and prepares status commands that use a private git directory in
 * place of the repository's own. Configuration arrives as a ConfigListing, either from git or from
 * a direct reading of simple config files. From it come a filtered core configuration, the
 * configured ignore and attribute paths and, where possible, HEAD. status_command joins these with
 * the real index and object store through environment variables, and same_status tells whether two
 * prepared commands are equivalent. The direct readers give none for input they do not handle,
 * which leaves the question to git.
 */
#include "git/command.h"

#include "git/head_files.h"

#include "base/utf8.h"
#include "git/object_id.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace kiv::git::command {

namespace fs = std::filesystem;

namespace {

// Expects a trimmed, lower-case word, as carried_setting passes it. An empty value means false, as
// it does in git for "key ="; an unlisted word gives none, and the setting is dropped.
std::optional<std::string> boolean_word(std::string_view value) {
    if (value == "1" || value == "on" || value == "yes" || value == "true")
        return "true";
    if (value.empty() || value == "0" || value == "no" || value == "off" || value == "false")
        return "false";
    return std::nullopt;
}

// The short name and normalised value of a carried-over core setting, or none to drop it.
std::optional<std::pair<std::string, std::string>> carried_setting(std::string_view key,
                                                                   std::string_view raw) {
    std::string name = ascii_lower(key);
    std::string value = ascii_lower(trim(raw));
    auto keep =
        [&](std::string_view short_name,
            std::optional<std::string> v) -> std::optional<std::pair<std::string, std::string>> {
        if (!v)
            return std::nullopt;
        return std::pair{std::string(short_name), *v};
    };
    if (name == "core.filemode")
        return keep("filemode", boolean_word(value));
    if (name == "core.ignorecase")
        return keep("ignorecase", boolean_word(value));
    if (name == "core.symlinks")
        return keep("symlinks", boolean_word(value));
    if (name == "core.precomposeunicode")
        return keep("precomposeunicode", boolean_word(value));
    // These settings are not pure booleans: "input" here and "warn" for core.safecrlf must be let
    // through before the boolean words are tried.
    if (name == "core.autocrlf")
        return keep("autocrlf",
                    value == "input" ? std::optional<std::string>("input") : boolean_word(value));
    if (name == "core.eol") {
        if (value == "lf" || value == "crlf" || value == "native")
            return keep("eol", value);
        return std::nullopt;
    }
    if (name == "core.safecrlf")
        return keep("safecrlf",
                    value == "warn" ? std::optional<std::string>("warn") : boolean_word(value));
    if (name == "core.checkroundtripencoding") {
        if (value.empty() || value.size() > 1024)
            return std::nullopt;
        // The value is written unquoted into the private configuration. This character set leaves
        // out quotes, comment signs, brackets and line feeds, so the value cannot end its line or
        // begin another section.
        bool fine = std::all_of(value.begin(), value.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == ',' || c == '-' ||
                   c == '.' || c == '_';
        });
        if (!fine)
            return std::nullopt;
        return keep("checkroundtripencoding", value);
    }
    return std::nullopt;
}

std::optional<std::string> read_text_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return text;
}

Error decoding_error() {
    return Error("Git output is not valid UTF-8");
}

// A git exit code other than zero is not an error here: the output is handed back, and callers
// read the status themselves, since for some queries code 1 only means that nothing was found.
Result<sys::Output> read(const fs::path& work_tree, std::initializer_list<std::string_view> args,
                         std::optional<std::string> input = std::nullopt) {
    sys::Command cmd = read_command(work_tree);
    for (std::string_view a : args)
        cmd.arg(std::string(a));
    return output_with_timeout(std::move(cmd), std::move(input));
}

} // namespace

// A branch name that names its loose file plainly: "refs/heads/" and ordinary path components.
bool plain_branch_ref(std::string_view name) {
    constexpr std::string_view heads = "refs/heads/";
    if (!name.starts_with(heads) || name.size() == heads.size() || name.size() > 1024)
        return false;
    std::string_view rest = name.substr(heads.size());
    std::size_t start = 0;
    // The bound includes the end of the text so that a trailing slash is seen: for "a/" the second
    // round starts at 2, the size, finds an empty part and refuses the name.
    while (start <= rest.size()) {
        std::size_t slash = rest.find('/', start);
        std::string_view part = rest.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // An empty part or a leading dot could lead to a different path than the name suggests,
        // and a ".lock" ending is what git uses for the lock file beside a ref.
        if (part.empty() || part.front() == '.' || part.ends_with(".lock"))
            return false;
        bool fine = std::all_of(part.begin(), part.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                   c == '-' || c == '_' || c == '.';
        });
        if (!fine || part.find("..") != std::string_view::npos)
            return false;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return true;
}

// Gives "git <args>: <stderr>". shown_message depends on this shape, both on the leading "git "
// and on the ": " before git's own text. The bytes from stderr are sanitized because they need not
// be UTF-8.
Error failure(std::span<const std::string> args, std::string_view stderr_bytes) {
    std::string message = "git";
    for (const std::string& a : args) {
        message += ' ';
        message += a;
    }
    message += ": ";
    message += trim(text::utf8::sanitize(stderr_bytes));
    return Error(std::move(message));
}

std::string shown_message(std::string_view message) {
    if (!message.starts_with("git "))
        return std::string(message);
    // The first line holds the command line and then git's first line; the prefixes are git's
    // own marks of the reason, which no hint, usage or warning line carries.
    std::vector<std::string_view> lines = split_lines(message, LineEnds::drop_cr_lf);
    if (lines.empty())
        return std::string(message);
    // npos is the largest value, so min keeps the earliest mark found and stays npos when neither
    // occurs.
    std::size_t first = std::string_view::npos;
    for (std::string_view mark : {": fatal: ", ": error: "})
        first = std::min(first, lines.front().find(mark));
    // The mark begins with ": ", which the 2 skips: "git checkout x: error: no match" becomes
    // "error: no match".
    if (first != std::string_view::npos)
        return std::string(lines.front().substr(first + 2));
    // Hints or warnings may come before the reason, so the later lines are searched too. When none
    // carries a mark, the message is returned whole rather than shortened to something misleading.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = trim(lines[i]);
        if (line.starts_with("fatal: ") || line.starts_with("error: "))
            return std::string(line);
    }
    return std::string(message);
}

Status run_with_deadline(sys::Command command, std::span<const std::string> args,
                         std::chrono::milliseconds timeout) {
    command.args_from(args);
    sys::RunOptions options;
    options.timeout = timeout;
    auto out = sys::run(command, options);
    if (!out)
        return fail("failed to run git: " + out.error().message());
    // The deadline is tested before the exit status, so that running out of time gets its own
    // message with the limit instead of being reported as an ordinary git failure.
    if (out->timed_out) {
        std::string message = "git";
        for (const std::string& a : args)
            message += " " + a;
        return fail(message + ": no answer after " + std::to_string(timeout.count()) + " ms");
    }
    if (!out->status.success())
        return fail(failure(args, out->stderr_bytes));
    return ok();
}

std::string_view null_device() {
    return "/dev/null";
}

sys::Command command(const fs::path& repo) {
    sys::Command cmd("git");
    cmd.cwd = repo;
    // Makes git fail when it needs credentials instead of waiting for an answer at a terminal
    // prompt.
    cmd.set_env("GIT_TERMINAL_PROMPT", "0");
    std::vector<std::string> extra(std::begin(EXTRA_PATH_DIRS), std::end(EXTRA_PATH_DIRS));
    cmd.set_env("PATH", sys::completed_path(sys::env_var("PATH"), extra));
    return cmd;
}

sys::Command read_command(const fs::path& repo) {
    sys::Command cmd = command(repo);
    // These are options of git itself and must stand before the subcommand, which the caller
    // appends. They keep a read from taking optional locks, as status does to write back a
    // refreshed index, from starting a configured fsmonitor or hook, and from setting off
    // automatic maintenance.
    for (const char* a :
         {"--no-pager", "--no-optional-locks", "-c", "core.fsmonitor=false", "-c",
          "core.hooksPath=/dev/null", "-c", "gc.auto=0", "-c", "maintenance.auto=false"})
        cmd.arg(a);
    // In a partial clone an absent object then fails the read instead of being fetched from the
    // remote.
    cmd.set_env("GIT_NO_LAZY_FETCH", "1");
    cmd.set_env("GIT_ALLOW_PROTOCOL", "");
    return cmd;
}

// Runs a prepared command under the read timeout and the output cap. Both output streams must be
// pipes, or their text could not be collected. Success here means only that git ran to its end
// with whole output; its exit status is still the caller's to judge. Without input, stdin is the
// null device, so git sees end of file at once.
Result<sys::Output> output_with_timeout(sys::Command cmd, std::optional<std::string> input) {
    cmd.stdin_mode = input ? sys::Stdio::Pipe : sys::Stdio::Null;
    if (cmd.stdout_mode != sys::Stdio::Pipe)
        return fail("Git stdout was not piped");
    if (cmd.stderr_mode != sys::Stdio::Pipe)
        return fail("Git stderr was not piped");
    sys::RunOptions options = sys::capped_read();
    options.input = std::move(input);
    options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(READ_TIMEOUT);
    sys::Output output = TRY(sys::run(cmd, options));
    if (output.timed_out)
        return fail("automatic Git read timed out after " + std::to_string(READ_TIMEOUT.count()) +
                    " seconds");
    // Truncated output is an error because a cut answer could otherwise be parsed as a complete
    // one.
    if (output.stdout_truncated)
        return fail("automatic Git read stopped: it wrote more than " +
                    std::string(sys::READ_OUTPUT_LIMIT_TEXT));
    if (output.input_error)
        return fail(*output.input_error);
    return output;
}

namespace {

// The text of the private configuration from (key, value) pairs in git's order.
Result<std::string>
isolated_config_text(const std::vector<std::pair<std::string_view, std::string_view>>& settings,
                     std::string_view object_format) {
    // git accepts the objectformat extension only in a repository of format version 1, so the
    // version and the section at the end must change together.
    bool sha256 = object_format == "sha256";
    std::string text = "[core]\n";
    text += std::string("\trepositoryformatversion = ") + (sha256 ? "1" : "0") + "\n";
    text += "\tbare = false\n";
    // Repeated keys are written out in the order given, and git takes the last: with "autocrlf =
    // true" from the user's file and then "input" from the repository, "input" applies.
    for (auto [key, value] : settings) {
        if (!text::utf8::is_valid(key) || !text::utf8::is_valid(value))
            return fail(decoding_error());
        if (auto kept = carried_setting(key, value))
            text += "\t" + kept->first + " = " + kept->second + "\n";
    }
    if (sha256)
        text += "[extensions]\n\tobjectformat = sha256\n";
    return text;
}

// A further key has to be added here, in the regular expression of isolated_config and as a case
// of carried_setting; otherwise the two ways of building the configuration differ or the key is
// dropped.
constexpr std::string_view CARRIED_KEYS[] = {
    "core.filemode", "core.ignorecase", "core.symlinks", "core.precomposeunicode",
    "core.autocrlf", "core.eol",        "core.safecrlf", "core.checkroundtripencoding"};

} // namespace

Result<std::string> isolated_config(const fs::path& work_tree, std::string_view object_format) {
    sys::Output out =
        TRY(read(work_tree, {"config", "--null", "--get-regexp",
                             "^core\\.(filemode|ignorecase|symlinks|precomposeunicode|autocrlf|eol|"
                             "safecrlf|checkroundtripencoding)$"}));
    // With --get-regexp, code 1 means that no key matched. That is an ordinary result and leads to
    // a configuration with the fixed lines alone.
    if (out.status.signal != 0 || (out.status.code != 0 && out.status.code != 1))
        return fail("could not inspect Git filesystem settings: " +
                    std::string(trim(text::utf8::sanitize(out.stderr_bytes))));
    std::vector<std::pair<std::string_view, std::string_view>> settings;
    for (std::string_view piece : split_fields(out.stdout_bytes, '\0', EmptyFields::drop)) {
        // With --null an entry is the key, a line feed and the value, as in "core.eol" and "lf".
        // The first line feed is the divider, so a value may hold further ones.
        std::size_t lf = piece.find('\n');
        if (lf == std::string_view::npos)
            continue;
        settings.emplace_back(piece.substr(0, lf), piece.substr(lf + 1));
    }
    return isolated_config_text(settings, object_format);
}

Result<std::string> isolated_config_from(const ConfigListing& listing,
                                         std::string_view object_format) {
    // The listing's keys are git's canonical ones, which the regular expression above matches
    // exactly; bare keys are skipped as there.
    std::vector<std::pair<std::string_view, std::string_view>> settings;
    for (const ConfigEntry& entry : listing.entries)
        if (entry.value && std::find(std::begin(CARRIED_KEYS), std::end(CARRIED_KEYS), entry.key) !=
                               std::end(CARRIED_KEYS))
            settings.emplace_back(entry.key, *entry.value);
    return isolated_config_text(settings, object_format);
}

namespace {

// Adds one configured path read by git itself ("--path --get"): none when unset.
Status append_configured_path(const fs::path& work_tree, std::string_view key, sys::Command& cmd) {
    sys::Output out = TRY(read(work_tree, {"config", "--null", "--path", "--get", key}));
    // Code 1 from --get means the key is unset, so nothing is added and git's default path
    // applies.
    if (out.status.signal == 0 && out.status.code == 1)
        return ok();
    if (!out.status.success())
        return fail("could not inspect " + std::string(key) + ": " +
                    std::string(trim(text::utf8::sanitize(out.stderr_bytes))));
    std::string value = std::move(out.stdout_bytes);
    // --null ends the value with one zero byte, which is removed here. Another one inside the
    // value would cut the argument short, so that is refused below.
    if (!value.empty() && value.back() == '\0')
        value.pop_back();
    if (value.empty())
        return ok();
    if (value.find('\0') != std::string::npos)
        return fail("Git returned an invalid " + std::string(key) + " path");
    // The status command is cut off from the global and system configuration, and carried_setting
    // does not keep these keys, so the path has to travel on the command line.
    cmd.arg("-c");
    cmd.arg(std::string(key) + "=" + value);
    return ok();
}

constexpr std::string_view CONFIGURED_PATH_KEYS[] = {"core.attributesFile", "core.excludesFile"};

} // namespace

Status append_configured_paths(const fs::path& work_tree, sys::Command& cmd) {
    for (std::string_view key : CONFIGURED_PATH_KEYS)
        TRY(append_configured_path(work_tree, key, cmd));
    return ok();
}

Status append_configured_paths_from(const fs::path& work_tree, const ConfigListing& listing,
                                    sys::Command& cmd) {
    for (std::string_view key : CONFIGURED_PATH_KEYS) {
        // Listing keys are lower case while the names in CONFIGURED_PATH_KEYS are mixed, so an
        // unconverted lookup would find nothing.
        const ConfigEntry* entry = listing.last(ascii_lower(key));
        if (!entry)
            continue;
        // A bare key is an error of git's own, and "~" or "%(prefix)" only git expands.
        if (!entry->value || needs_path_interpolation(*entry->value)) {
            TRY(append_configured_path(work_tree, key, cmd));
            continue;
        }
        if (entry->value->empty())
            continue;
        cmd.arg("-c");
        cmd.arg(std::string(key) + "=" + *entry->value);
    }
    return ok();
}

// Searches from the back because a later entry overrides an earlier one. The result points into
// entries and is valid only while the listing lives and its entries are not changed.
const ConfigEntry* ConfigListing::last(std::string_view key) const {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->key == key)
            return &*it;
    return nullptr;
}

Result<ConfigListing> parse_config_listing(std::string_view bytes) {
    // The pieces alternate between an origin and an entry, such as "file:.git/config" and then
    // "core.bare", a line feed and "false". Dropping empty pieces removes the one after the final
    // zero byte; an odd count means the pairs no longer line up.
    std::vector<std::string_view> pieces = split_fields(bytes, '\0', EmptyFields::drop);
    if (pieces.size() % 2 != 0)
        return fail("unexpected Git config origin output");
    ConfigListing listing;
    listing.entries.reserve(pieces.size() / 2);
    for (std::size_t i = 0; i < pieces.size(); i += 2) {
        std::string_view entry = pieces[i + 1];
        std::size_t lf = entry.find('\n');
        // A bare key has no line feed, so lf is npos, the whole entry becomes the key and the
        // value stays none. That differs from "key =", whose value is present but empty.
        ConfigEntry out{std::string(pieces[i]), std::string(entry.substr(0, lf)), std::nullopt};
        if (lf != std::string_view::npos)
            out.value = std::string(entry.substr(lf + 1));
        listing.entries.push_back(std::move(out));
    }
    return listing;
}

Result<ConfigListing> read_config_listing(const fs::path& work_tree) {
    sys::Output out =
        TRY(read(work_tree, {"config", "--show-origin", "--null", "--path", "--list"}));
    if (!out.status.success())
        return fail("could not inspect Git config origins: " +
                    std::string(trim(text::utf8::sanitize(out.stderr_bytes))));
    return parse_config_listing(out.stdout_bytes);
}

namespace {

bool key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

} // namespace

// Reads the plain part of git's config syntax and returns just the entries of the core and
// extensions sections, in file order. What it cannot read with certainty gives none for the whole
// text, never a partial list. The word "include" is refused wherever it stands, even in a comment,
// because an include section would bring in other files.
std::optional<std::vector<ConfigEntry>> plain_config_entries(std::string_view text) {
    if (ascii_lower(text).find("include") != std::string::npos)
        return std::nullopt;
    std::vector<ConfigEntry> entries;
    std::string section; // "core" or "extensions" when inside one of them, else empty
    bool in_any_section = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        std::string_view line =
            text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        start = lf == std::string_view::npos ? text.size() : lf + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // A backslash at the end of a line continues the value on the next one, which this
        // line-by-line reading cannot follow.
        if (line.ends_with('\\') || line.find('\0') != std::string_view::npos)
            return std::nullopt;
        line = trim(line, kBlank);
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        if (line.front() == '[') {
            std::size_t close = line.rfind(']');
            // git allows a key after the bracket, as in "[core] bare = false". Such a line is
            // refused, as is one with a comment there.
            if (close == std::string_view::npos || !trim(line.substr(close + 1), kBlank).empty())
                return std::nullopt;
            std::string_view name = line.substr(1, close - 1);
            in_any_section = true;
            // Cleared before the name is judged, so that keys under a subsection or an unrelated
            // section are skipped rather than counted to the previous core section.
            section.clear();
            if (name.find('"') != std::string_view::npos)
                continue; // a subsection: nothing read here lives in one
            if (name.empty() || !std::all_of(name.begin(), name.end(),
                                             [](char c) { return key_char(c) || c == '.'; }))
                return std::nullopt;
            std::string lower = ascii_lower(name);
            if (lower == "core" || lower == "extensions")
                section = std::move(lower);
            continue;
        }
        if (!in_any_section)
            return std::nullopt; // git refuses a key before any section
        if (section.empty())
            continue;
        std::size_t key_end = 0;
        while (key_end < line.size() && key_char(line[key_end]))
            ++key_end;
        if (key_end == 0 ||
            !((line[0] >= 'a' && line[0] <= 'z') || (line[0] >= 'A' && line[0] <= 'Z')))
            return std::nullopt;
        // For "fileMode = false # x" the key becomes "core.filemode"; the text after "=" is cut at
        // "#" and trimmed to "false". The origin is left empty.
        ConfigEntry entry{"", section + "." + ascii_lower(line.substr(0, key_end)), std::nullopt};
        std::string_view rest = trim(line.substr(key_end), kBlank);
        if (!rest.empty() && rest.front() == '=') {
            std::string_view value = rest.substr(1);
            // Quotes and escapes change what a value means, and a "#" inside quotes is no comment,
            // so such values are left to git.
            if (value.find_first_of("\"\\") != std::string_view::npos)
                return std::nullopt;
            value = trim(value.substr(0, value.find_first_of("#;")), kBlank);
            entry.value = std::string(value);
        } else if (!rest.empty() && rest.front() != '#' && rest.front() != ';') {
            return std::nullopt;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The files must be given in git's order, lowest precedence first, because last() lets the later
// entry win. A file that does not exist is skipped, while one that exists but cannot be read or
// parsed gives none for the whole listing. The environment variables tested first can change the
// configuration without any file showing it.
std::optional<ConfigListing> quick_config_listing(std::span<const fs::path> files) {
    for (const char* name : {"GIT_CONFIG", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT"})
        if (sys::env_var(name))
            return std::nullopt;
    ConfigListing listing;
    for (const fs::path& file : files) {
        std::error_code ec;
        fs::file_status status = fs::status(file, ec);
        if (ec && (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory))
            continue;
        if (ec || !fs::is_regular_file(status))
            return std::nullopt;
        std::optional<std::string> text = read_text_file(file);
        if (!text)
            return std::nullopt;
        std::optional<std::vector<ConfigEntry>> entries = plain_config_entries(*text);
        if (!entries)
            return std::nullopt;
        for (ConfigEntry& entry : *entries)
            listing.entries.push_back(std::move(entry));
    }
    // extensions.worktreeConfig can bring in a further config file per worktree, and a bare or
    // unexpanded path needs git to resolve it, so the listing would not be complete in either
    // case.
    for (const ConfigEntry& entry : listing.entries)
        if (entry.key == "extensions.worktreeconfig" ||
            ((entry.key == "core.attributesfile" || entry.key == "core.excludesfile") &&
             (!entry.value || needs_path_interpolation(*entry.value))))
            return std::nullopt;
    return listing;
}

bool needs_path_interpolation(std::string_view value) {
    return value.starts_with('~') || value.starts_with('%');
}

std::optional<std::string> head_from_files(const fs::path& git_dir, const ConfigListing& listing) {
    // Other ref stores or hash functions are git's own.
    if (listing.has("extensions.refstorage") || listing.has("extensions.objectformat"))
        return std::nullopt;
    std::optional<HeadFiles> files = head_from_git_dir(git_dir);
    if (!files)
        return std::nullopt;
    if (!files->head)
        return "ref: refs/heads/unborn";
    // Without the extension the store is SHA-1: a longer id is git's to judge.
    if (files->head->size() != 41)
        return std::nullopt;
    // The 41 bytes are the 40 digits of the id and a closing byte, dropped here because
    // status_command adds its own line feed.
    return files->head->substr(0, 40);
}

// Prepares a command without running it or adding the subcommand. GIT_DIR points to a private
// directory with its own HEAD and filtered configuration, while the work tree, index and objects
// remain the repository's. A listing that is passed in must describe this work tree, since it
// replaces questions to git; a null one is read here.
Result<StatusCommand> status_command(const fs::path& work_tree, const fs::path& git_dir,
                                     const fs::path& common_dir, const ConfigListing* listing,
                                     PrivateDirs dirs) {
    // One listing answers the settings, the configured paths and the object format; when it
    // cannot be read, the single reads below give their own errors as before.
    std::optional<ConfigListing> read_listing;
    if (!listing) {
        if (auto fresh = read_config_listing(work_tree)) {
            read_listing = std::move(*fresh);
            // read_listing is declared outside this block because listing points to it until the
            // function returns.
            listing = &*read_listing;
        }
    }
    PrivateDirContents contents;
    contents.common_dir = common_dir;
    {
        std::error_code ec;
        // A dangling link counts as present.
        contents.exclude = fs::exists(fs::symlink_status(common_dir / "info" / "exclude", ec));
        contents.attributes =
            fs::exists(fs::symlink_status(common_dir / "info" / "attributes", ec));
    }

    std::optional<std::string> head_text;
    if (listing)
        head_text = head_from_files(git_dir, *listing);
    if (!head_text) {
        sys::Output head = TRY(read(work_tree, {"rev-parse", "--verify", "HEAD"}));
        if (head.status.success()) {
            if (!text::utf8::is_valid(head.stdout_bytes))
                return fail(decoding_error());
            std::string_view name = trim(head.stdout_bytes);
            if (!is_object_id(name))
                return fail("Git returned an invalid HEAD object name");
            head_text = std::string(name);
        } else {
            // rev-parse also fails on a branch without commits. If HEAD is symbolic, it is treated
            // as unborn; if not, the failure is real and the first command's message is reported.
            sys::Output symbolic = TRY(read(work_tree, {"symbolic-ref", "--quiet", "HEAD"}));
            if (!symbolic.status.success())
                return fail("could not resolve Git HEAD: " +
                            std::string(trim(text::utf8::sanitize(head.stderr_bytes))));
            head_text = "ref: refs/heads/unborn";
        }
    }

    // Without an object format extension anywhere in the configuration a repository stores
    // SHA-1; any mention of one is left to git to interpret.
    std::string object_format = "sha1";
    // Without a listing nothing is known about the extension, so git is asked in that case as
    // well.
    if (!listing || listing->has("extensions.objectformat")) {
        sys::Output format = TRY(read(work_tree, {"rev-parse", "--show-object-format=storage"}));
        if (!format.status.success())
            return fail("could not inspect Git object format: " +
                        std::string(trim(text::utf8::sanitize(format.stderr_bytes))));
        if (!text::utf8::is_valid(format.stdout_bytes))
            return fail(decoding_error());
        object_format = std::string(trim(format.stdout_bytes));
        if (object_format != "sha1" && object_format != "sha256")
            return fail("unsupported Git object format");
    }

    contents.head = *head_text + "\n";
    contents.config = listing ? TRY(isolated_config_from(*listing, object_format))
                              : TRY(isolated_config(work_tree, object_format));
    PrivateDir dir = dirs == PrivateDirs::kept ? TRY(shared_private_dir(git_dir, contents))
                                               : TRY(make_private_dir(contents));
    const fs::path& root = dir.path();

    sys::Command cmd = read_command(work_tree);
    if (listing)
        TRY(append_configured_paths_from(work_tree, *listing, cmd));
    else
        TRY(append_configured_paths(work_tree, cmd));
    cmd.set_env("GIT_DIR", root.string());
    cmd.set_env("GIT_WORK_TREE", work_tree.string());
    // git would look for the index and objects inside GIT_DIR, which is now the private directory,
    // so both are named explicitly. In a linked worktree the index belongs to git_dir, while the
    // objects are in the shared common_dir.
    cmd.set_env("GIT_INDEX_FILE", (git_dir / "index").string());
    cmd.set_env("GIT_OBJECT_DIRECTORY", (common_dir / "objects").string());
    cmd.set_env("GIT_CONFIG_NOSYSTEM", "1");
    cmd.set_env("GIT_CONFIG_SYSTEM", std::string(null_device()));
    cmd.set_env("GIT_CONFIG_GLOBAL", std::string(null_device()));
    // Inherited values of these variables could add settings or direct git to another common
    // directory, past the private configuration.
    for (const char* name :
         {"GIT_COMMON_DIR", "GIT_CONFIG", "GIT_CONFIG_COUNT", "GIT_CONFIG_PARAMETERS"})
        cmd.remove_env(name);
    // The command refers to the directory by path, so the two are handed over together.
    return StatusCommand{std::move(cmd), std::move(dir), std::move(contents.head),
                         std::move(contents.config)};
}

// Compares all that shapes the commands except the path of the private directory, which may differ
// between two equivalent ones. GIT_DIR is therefore left out, and the head and config texts are
// compared in its place.
bool same_status(const StatusCommand& a, const StatusCommand& b) {
    if (a.command.args != b.command.args || a.head != b.head || a.config != b.config ||
        a.command.cwd != b.command.cwd)
        return false;
    auto environment = [](const StatusCommand& prepared) {
        std::vector<std::string> entries = prepared.command.child_environment();
        std::erase_if(entries, [](const std::string& e) { return e.starts_with("GIT_DIR="); });
        // The order of environment entries carries no meaning, so both lists are sorted before
        // they are compared.
        std::sort(entries.begin(), entries.end());
        return entries;
    };
    if (environment(a) != environment(b))
        return false;
    std::error_code ec;
    // For these two files only their presence is compared, not their contents; a dangling link
    // counts as present.
    for (const char* name : {"info/exclude", "info/attributes"})
        if (fs::exists(fs::symlink_status(a.dir.path() / name, ec)) !=
            fs::exists(fs::symlink_status(b.dir.path() / name, ec)))
            return false;
    return true;
}

} // namespace kiv::git::command
