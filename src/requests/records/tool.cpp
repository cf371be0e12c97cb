/*
 * Turns a configured tool into a child process, runs it and turns its outcome into either output
 * text or a one-line error. Both run and run_prefix first call command, which settles the
 * executable and the environment, and return its error before anything is started. They then pass
 * the timeout and the stop token to sys::run and test the outcome in a fixed order, with the exit
 * status after the reasons for which the run was cut short. The helpers in the unnamed namespace
 * word each kind of failure.
 */
#include "requests/records/tool.h"

#include "base/utf8.h"
#include "git/command.h"
#include "sys/log.h"

namespace kiv::requests::tool {

namespace fs = std::filesystem;

namespace {

// The descriptions below hold only spans over these arrays, so the arrays need static storage.
constexpr std::pair<std::string_view, std::string_view> GH_ENV[] = {{"GH_PROMPT_DISABLED", "1"},
                                                                    {"NO_COLOR", "1"}};
constexpr std::pair<std::string_view, std::string_view> GLAB_ENV[] = {
    {"GLAB_NO_PROMPT", "1"}, {"NO_COLOR", "1"}, {"GLAB_CHECK_UPDATE", "false"}};

// Joins the trimmed, non-empty lines of the error output with spaces and puts the program and its
// first argument in front. For gh with first argument "pr", "error\n  not found\n" gives "gh pr:
// not found"; output with nothing usable gives "gh pr: failed".
Error run_failure(const Description& description, const std::vector<std::string>& args,
                  std::string_view stderr_text) {
    std::string joined;
    std::size_t start = 0;
    while (start <= stderr_text.size()) {
        std::size_t lf = stderr_text.find('\n', start);
        std::size_t end = lf == std::string_view::npos ? stderr_text.size() : lf;
        std::string_view line = trim(stderr_text.substr(start, end - start));
        // A line holding just the word "error", in any case, tells the reader nothing, so it is
        // dropped.
        if (!line.empty() && !ascii_iequals(line, "error")) {
            if (!joined.empty())
                joined += ' ';
            joined += line;
        }
        if (lf == std::string_view::npos)
            break;
        start = lf + 1;
    }
    const std::string what =
        std::string(description.program) + " " + (args.empty() ? std::string() : args.front());
    if (joined.size() > MESSAGE_LIMIT) {
        // A tool may print its whole input back; the message keeps its start, the log the rest.
        sys::logger("kiv::requests::tool")->warn("{} failed: {}", what, joined);
        joined = first_line(joined, MESSAGE_LIMIT);
    }
    return Error(what + ": " + (joined.empty() ? std::string("failed") : joined));
}

// Used by run alone, since run_prefix treats reaching its limit as success.
Error too_much(const Description& description, const std::vector<std::string>& args) {
    return Error(std::string(description.program) + " " +
                 (args.empty() ? std::string() : args.front()) + ": answered with more than " +
                 std::string(sys::READ_OUTPUT_LIMIT_TEXT) + "; it was stopped");
}

Error timed_out(const Description& description, const std::vector<std::string>& args,
                std::chrono::milliseconds timeout) {
    // The cast drops fractions: 60000 ms reads as 60 seconds, 1500 ms as 1.
    return Error(std::string(description.program) + " " +
                 (args.empty() ? std::string() : args.front()) + ": gave no answer within " +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
                 " seconds");
}

Error cancelled(const Description& description, const std::vector<std::string>& args) {
    return Error(std::string(description.program) + " " +
                 (args.empty() ? std::string() : args.front()) + ": cancelled");
}

Error not_started(const Description& description, const sys::Command& cmd, const Error& cause) {
    return Error("Could not run " + std::string(description.label) + " (" + cmd.program + "): " +
                 cause.message() + ". Install " + std::string(description.program) + " or set " +
                 std::string(description.setting) + " to its executable in Kiv settings.");
}

} // namespace

std::string first_line(std::string_view whole, std::size_t max_bytes) {
    std::string_view line = whole.substr(0, whole.find_first_of("\r\n"));
    if (line.size() <= max_bytes)
        return std::string(line);
    constexpr std::string_view ELLIPSIS = "\u2026";
    // The ellipsis takes three bytes in UTF-8, so a limit of 500 leaves 497 for the text.
    std::size_t cut = max_bytes > ELLIPSIS.size() ? max_bytes - ELLIPSIS.size() : 0;
    // line[cut] is the first byte dropped. If it continues a character, the cut would split that
    // character, so it moves back to the lead byte: with a two-byte character at 496 and 497, cut
    // goes from 497 to 496.
    while (cut > 0 && text::utf8::is_continuation(static_cast<unsigned char>(line[cut])))
        --cut;
    return std::string(line.substr(0, cut)) + std::string(ELLIPSIS);
}

// A const at namespace scope has internal linkage by default; the extern declarations in the
// header make these two visible to other sources.
const Description GH{"gh", "GitHub CLI", "gh-path", GH_ENV};
const Description GLAB{"glab", "GitLab CLI", "glab-path", GLAB_ENV};

Result<sys::Command> Tool::command(const fs::path& dir) const {
    std::optional<fs::path> home = sys::home_dir();
    std::vector<std::string> extra(std::begin(git::command::EXTRA_PATH_DIRS),
                                   std::end(git::command::EXTRA_PATH_DIRS));
    if (home)
        extra.push_back((*home / ".local/bin").string());
    std::string program;
    std::string setting(description->setting);
    if (!path || path->empty()) {
        program = std::string(description->program);
    } else {
        if (path->starts_with("~/")) {
            if (!home)
                return fail("Cannot expand " + setting + ": home directory is unavailable");
            // Both characters of "~/" must go: joining a path that still began with "/" would
            // replace the home directory instead of extending it. With home /home/u, "~/bin/gh"
            // becomes /home/u/bin/gh.
            program = (*home / path->substr(2)).string();
        } else {
            program = *path;
        }
        // A relative path would be looked up from the repository's directory.
        if (!program.starts_with('/'))
            return fail(setting +
                        " must be an absolute executable path or start with ~/ in Kiv settings");
    }
    // A directory with a colon cannot be joined into PATH.
    for (const std::string& entry : extra)
        if (entry.find(':') != std::string::npos)
            return fail("path segment contains separator `:`");
    sys::Command cmd(program);
    cmd.cwd = dir;
    cmd.set_env("PATH", sys::completed_path(sys::env_var("PATH"), extra));
    for (const auto& [name, value] : description->env)
        cmd.set_env(std::string(name), std::string(value));
    // With no input, a tool that tries to read gets end of file at once instead of waiting; run
    // switches to a pipe when it has input to feed.
    cmd.stdin_mode = sys::Stdio::Null;
    return cmd;
}

Result<std::string> Tool::run(const fs::path& dir, const std::vector<std::string>& args,
                              const std::optional<std::string>& input) const {
    sys::Command cmd = TRY(command(dir));
    cmd.args_from(args);
    sys::RunOptions options = sys::capped_read();
    options.timeout = timeout;
    options.stop = stop;
    // Tests presence, not content: an empty string still gets a pipe.
    if (input) {
        cmd.stdin_mode = sys::Stdio::Pipe;
        options.input = *input;
    }
    auto out = sys::run(cmd, options);
    if (!out)
        return fail(not_started(*description, cmd, out.error()));
    // A run that was stopped early may also end with a failing status, so these three causes are
    // tested before the status; otherwise the message would be built from whatever error output
    // there was.
    if (out->cancelled)
        return fail(cancelled(*description, args));
    if (out->timed_out)
        return fail(timed_out(*description, args, timeout));
    if (out->stdout_truncated)
        return fail(too_much(*description, args));
    if (!out->status.success())
        return fail(run_failure(*description, args, text::utf8::sanitize(out->stderr_bytes)));
    // Looked at after the status, so that a tool which fails before taking all its input is
    // reported by its own message. A successful exit still fails here if feeding the input went
    // wrong.
    if (out->input_error)
        return fail(*out->input_error);
    return text::utf8::sanitize(out->stdout_bytes);
}

Result<std::string> Tool::run_prefix(const fs::path& dir, const std::vector<std::string>& args,
                                     std::size_t limit) const {
    sys::Command cmd = TRY(command(dir));
    cmd.args_from(args);
    sys::RunOptions options;
    options.stdout_limit = limit;
    options.kill_at_stdout_limit = true;
    options.timeout = timeout;
    options.stop = stop;
    auto out = sys::run(cmd, options);
    if (!out)
        return fail(not_started(*description, cmd, out.error()));
    if (out->cancelled)
        return fail(cancelled(*description, args));
    if (out->timed_out)
        return fail(timed_out(*description, args, timeout));
    // Reaching the limit is the expected end here. It must be tested before the status, because
    // the kill leaves an unsuccessful one. The bytes are returned as read, so the last character
    // may be cut in half.
    if (out->stdout_truncated)
        return std::move(out->stdout_bytes);
    if (!out->status.success()) {
        // Error output that is not valid UTF-8 is discarded whole, and the message then ends in
        // "failed".
        std::string text =
            text::utf8::is_valid(out->stderr_bytes) ? out->stderr_bytes : std::string();
        return fail(run_failure(*description, args, text));
    }
    return std::move(out->stdout_bytes);
}

} // namespace kiv::requests::tool
