/*
 * Runs git as a child process and turns its outcome into a `Result`. `run` and `run_env` use the
 * plain command with a cap on output, while `read` and `run_read` use the read command with a
 * timeout. The text both styles return is sanitized but not trimmed, so callers strip the final
 * line feed themselves.
 */
#include "git/run.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "git/command.h"
#include "git/internal.h"
#include "sys/process.h"

namespace kiv::git {

std::string trimmed_stderr(const sys::Output& out) {
    return std::string(trim(text::utf8::sanitize(out.stderr_bytes)));
}

// A nonzero exit is not an error here: callers inspect the status, as `rev_parse_location` does to
// tell exit 1 from the rest.
Result<sys::Output> read(const fs::path& work_tree, std::vector<std::string> args,
                         std::optional<std::string> input) {
    sys::Command cmd = command::read_command(work_tree);
    cmd.args_from(args);
    return command::output_with_timeout(std::move(cmd), std::move(input));
}

Result<std::string> run_env(const fs::path& repo, const std::vector<std::string>& args,
                            const std::optional<std::pair<std::string, std::string>>& env) {
    sys::Command cmd = command::command(repo);
    cmd.args_from(args);
    if (env)
        cmd.set_env(env->first, env->second);
    sys::RunOptions options = sys::capped_read();
    auto out = sys::run(cmd, options);
    if (!out)
        return fail("failed to run git: " + out.error().message());
    // Tested before the exit status, so output past the cap is reported as such and never returned
    // cut short.
    if (out->stdout_truncated)
        return fail("git " + (args.empty() ? std::string() : args.front()) +
                    " stopped: it wrote more than " + std::string(sys::READ_OUTPUT_LIMIT_TEXT));
    if (!out->status.success())
        return fail(command::failure(args, out->stderr_bytes));
    return text::utf8::sanitize(out->stdout_bytes);
}

Result<std::string> run(const fs::path& repo, const std::vector<std::string>& args) {
    return run_env(repo, args, std::nullopt);
}

Result<std::string> run_read(const fs::path& repo, const std::vector<std::string>& args) {
    sys::Output out = TRY(read(repo, args));
    if (!out.status.success())
        return fail(command::failure(args, out.stderr_bytes));
    return text::utf8::sanitize(out.stdout_bytes);
}

} // namespace kiv::git
