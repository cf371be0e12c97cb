// The repository service on its own: what applying a refresh changes, which repository the
// window still shows, and which forge serves it.
#include "workspace/repository_service/repository_service.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using kiv::git::RepoInfo;
using kiv::requests::forge::Kind;
using kiv::workspace::GitTrustScope;
using kiv::workspace::RepositoryService;

// Fills in just the root and the origin, leaving the other facts at their defaults, and returns an
// optional so the result can go straight into apply(). Without a second argument the repository
// has no origin to guess a forge from.
std::optional<RepoInfo> repo_at(const char* root, std::optional<std::string> origin = {}) {
    RepoInfo info;
    info.root = root;
    info.origin = std::move(origin);
    return info;
}

TEST(RepositoryService, ApplyingARefreshTellsWhetherTheTopLevelChanged) {
    struct Step {
        std::optional<RepoInfo> found;
        bool root_changed;
    };
    // In order, each against the facts the one before left.
    const std::vector<Step> steps{
        {std::nullopt, false},   // nothing before, nothing found
        {repo_at("/r"), true},   // a repository found
        {repo_at("/r/"), false}, // the same top level, spelled with a trailing separator
        {repo_at("/r/a/.."), false}, {repo_at("/other"), true}, // another repository
        {std::nullopt, true},                                   // the repository lost
    };
    RepositoryService service;
    EXPECT_TRUE(service.unread());
    // Mirrors the root the service should hold before the next step, in the spelling last applied.
    // After the third step it is "/r/", which as a path differs from "/r", so the fourth step's
    // before must carry the new spelling even though root_changed was false.
    std::optional<fs::path> last;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        RepositoryService::Applied applied = service.apply(step.found, std::nullopt, std::nullopt);
        EXPECT_EQ(applied.root_changed, step.root_changed) << "step " << i;
        EXPECT_EQ(applied.before ? std::optional(applied.before->root) : std::nullopt, last)
            << "step " << i;
        last = step.found ? std::optional(step.found->root) : std::nullopt;
        // A refresh that finds no repository still counts as read: the first step passes nullopt,
        // and read() must be true after it.
        EXPECT_TRUE(service.read());
    }
}

TEST(RepositoryService, ShowsOnlyTheRepositoryOfTheLastRefresh) {
    RepositoryService service;
    EXPECT_FALSE(service.shows("/r")) << "nothing read yet";
    (void)service.apply(repo_at("/r"), std::nullopt, std::nullopt);
    EXPECT_TRUE(service.shows("/r"));
    // Spelling does not matter to the comparison, but a folder inside the repository is not its
    // top level.
    EXPECT_TRUE(service.shows("/r/./"));
    EXPECT_FALSE(service.shows("/r/sub"));
    service.drop_facts();
    EXPECT_FALSE(service.shows("/r")) << "the window moved";
}

TEST(RepositoryService, ApplyAdaptsAnUnrequiredTrustToTheTopLevelFound) {
    RepositoryService service;
    // The scope names /r/sub and starts as not required; finding "/r" instead is what turns
    // required on.
    service.set_trust_scope(GitTrustScope{fs::path("/r/sub"), false, false});
    (void)service.apply(repo_at("/r"), std::nullopt, std::nullopt);
    EXPECT_TRUE(service.trust_scope().required) << "a top level above the folder asks first";

    RepositoryService required;
    // Trust that is already required stays as it was: the root remains empty instead of taking on
    // "/r".
    required.set_trust_scope(GitTrustScope{std::nullopt, true, false});
    (void)required.apply(repo_at("/r"), std::nullopt, std::nullopt);
    EXPECT_TRUE(required.trust_scope().required);
    EXPECT_FALSE(required.trust_scope().root);
}

TEST(RepositoryService, TheConfiguredForgeWinsThenTheOneFoundThenTheOriginsGuess) {
    RepositoryService service;
    (void)service.apply(repo_at("/r", "https://gitlab.example/x/y.git"), std::nullopt,
                        std::nullopt);
    kiv::requests::forge::Clis detect;
    EXPECT_EQ(service.forge_kind(detect), Kind::GitLab) << "guessed from the origin";
    // A later refresh that finds no forge keeps the one found before.
    (void)service.apply(repo_at("/r", "https://gitlab.example/x/y.git"), std::nullopt,
                        Kind::GitHub);
    (void)service.apply(repo_at("/r", "https://gitlab.example/x/y.git"), std::nullopt,
                        std::nullopt);
    // The origin says GitLab in each of the three refreshes, so GitHub can only come from the
    // middle one.
    EXPECT_EQ(service.forge_kind(detect), Kind::GitHub);
    kiv::requests::forge::Clis configured;
    configured.kind = Kind::GitLab;
    EXPECT_EQ(service.forge_kind(configured), Kind::GitLab);
}

} // namespace
