/*
 * Runs git against a request's origin and hands checkouts to the request's host. A checkout passes
 * its gates in order: the origin must still match, the context must supply a host, and the
 * worktree guard must be acquired before the host is called. Fetching runs git directly under an
 * environment that rules out prompts. It does not compare the origin itself, so a caller that
 * needs that check makes it first.
 */
#include "review/checkout.h"

#include "base/shell.h"
#include "base/strings.h"
#include "git/command.h"
#include "git/locks.h"
#include "git/run.h"
#include "sys/process.h"

#include <algorithm>

namespace kiv::review::diff_view {

namespace {

// Treats a value of nothing but whitespace as unset, so a blank GIT_SSH_COMMAND falls through to
// GIT_SSH instead of yielding a command that starts with an option.
std::optional<std::string> non_empty(std::optional<std::string> value) {
    if (!value)
        return std::nullopt;
    std::string trimmed(trim(*value));
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

} // namespace

Status RequestHost::checkout_pr(const fs::path&, std::uint64_t) const {
    return fail(std::string(NO_REQUEST_LAYER));
}

bool origin_still(const fs::path& dir, const std::optional<std::string>& remote) {
    auto url = git::run_read(dir, {"remote", "get-url", "origin"});
    if (!url)
        return !remote;
    return remote && trim(*url) == *remote;
}

std::string batch_ssh_command(const fs::path& dir) {
    // git gives GIT_SSH_COMMAND precedence over GIT_SSH and core.sshCommand, so the one we set
    // must carry whichever of them the user chose.
    std::optional<std::string> chosen = non_empty(sys::env_var("GIT_SSH_COMMAND"));
    // GIT_SSH names a program, so it is quoted to survive as one word of the command line. The
    // other two sources are command lines already and keep their own arguments.
    if (!chosen)
        if (auto program = non_empty(sys::env_var("GIT_SSH")))
            chosen = shell_quote(*program);
    if (!chosen)
        if (auto configured = git::run_read(dir, {"config", "--get", "core.sshCommand"}))
            chosen = non_empty(*configured);
    return chosen.value_or("ssh") + " -o BatchMode=yes";
}

Status fetch_request_head(const fs::path& dir, const RequestSource& request,
                          std::chrono::milliseconds timeout) {
    const std::string refspec =
        std::string(request.gitlab ? "refs/merge-requests/" : "refs/pull/") +
        std::to_string(request.number) + "/head";
    sys::Command cmd = git::command::command(dir);
    cmd.set_env("GIT_SSH_COMMAND", batch_ssh_command(dir));
    cmd.set_env("GIT_TERMINAL_PROMPT", "0");
    cmd.stdin_mode = sys::Stdio::Null;
    const std::vector<std::string> args = {"fetch", "--quiet", "--end-of-options", "origin",
                                           refspec};
    return git::command::run_with_deadline(std::move(cmd), args, timeout);
}

Status checkout_request(const fs::path& root, const RequestSource& request,
                        const LoadContext& context) {
    if (!origin_still(root, request.remote))
        return fail(std::string(ORIGIN_CHANGED));
    std::shared_ptr<const RequestHost> host =
        context.request_hosts ? context.request_hosts(request, root) : nullptr;
    if (!host)
        return fail(std::string(NO_REQUEST_LAYER));
    // Held until the return below, so the host's whole checkout runs under it. TRY leaves here
    // with the error when it cannot be acquired.
    git::WorktreeOperation guard = TRY(git::WorktreeOperation::acquire(root));
    return host->checkout_pr(root, request.number);
}

std::string checked_out_message(const RequestSource& request) {
    return std::string("Checked out ") + (request.gitlab ? "MR !" : "PR #") +
           std::to_string(request.number);
}

} // namespace kiv::review::diff_view
