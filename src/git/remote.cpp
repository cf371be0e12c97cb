#include "git/remote.h"

#include "git/command.h"
#include "git/mod.h"

namespace kiv::git::remote {

Result<Request> Request::load(const std::filesystem::path& repo) {
    Request request;
    auto branch = git::run(repo, {"symbolic-ref", "--quiet", "--short", "HEAD"});
    if (!branch)
        return fail("Check out a branch before pushing or pulling");
    request.branch = std::string(command::trim(*branch));
    auto head = git::run(repo, {"rev-parse", "--verify", "HEAD"});
    if (!head)
        return fail("Create a commit before pushing or pulling");
    request.head = std::string(command::trim(*head));
    std::string remotes = TRY(git::run(repo, {"remote"}));
    std::size_t start = 0;
    while (start < remotes.size()) {
        std::size_t lf = remotes.find('\n', start);
        std::size_t end = lf == std::string::npos ? remotes.size() : lf;
        std::string line = remotes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        request.remotes.push_back(std::move(line));
        start = end + 1;
    }
    if (request.remotes.empty())
        return fail("No remotes configured for this repository");
    auto config = [&](const std::string& key) -> std::optional<std::string> {
        auto out = git::run(repo, {"config", "--get", key});
        if (!out)
            return std::nullopt;
        std::string value(command::trim(*out));
        if (value.empty())
            return std::nullopt;
        return value;
    };
    request.remote = config("branch." + request.branch + ".remote");
    request.merge = config("branch." + request.branch + ".merge");
    return request;
}

} // namespace kiv::git::remote
