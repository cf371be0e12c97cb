#include "git/undo.h"

#include "git/command.h"
#include "git/mod.h"
#include "git/staging.h"

namespace kiv::git::undo {

namespace {

std::optional<std::string> read_or_none(const fs::path& repo,
                                        const std::vector<std::string>& args) {
    auto out = git::run(repo, args);
    if (!out)
        return std::nullopt;
    return std::move(*out);
}

} // namespace

Checkout Checkout::capture(const fs::path& repo) {
    return {read_or_none(repo, {"rev-parse", "--verify", "HEAD"}),
            read_or_none(repo, {"symbolic-ref", "--quiet", "HEAD"})};
}

Status Checkout::check(const fs::path& repo) const {
    if (capture(repo) != *this)
        return fail("The branch or commit changed. Refresh before changing this file");
    return ok();
}

Status apply(const fs::path& repo, std::string_view patch, bool reverse, bool cached) {
    sys::Command cmd = command::command(repo);
    cmd.arg("apply").arg("--whitespace=nowarn");
    if (reverse)
        cmd.arg("--reverse");
    if (cached)
        cmd.arg("--cached");
    TRY(staging::input(std::move(cmd), patch));
    return ok();
}

} // namespace kiv::git::undo
