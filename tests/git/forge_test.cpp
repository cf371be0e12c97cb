#include "git/remote.h"
#include "requests/records/forge.h"
#include "support/git_repo.h"
#include "sys/process.h"

#include <gtest/gtest.h>
#include <thread>

namespace kiv::requests::forge {
namespace {

namespace fs = std::filesystem;
using test::git;
using test::init_repo;
using test::read_file;
using test::Scratch;
using test::write_script;

std::size_t line_count(const fs::path& path) {
    std::string text = fs::exists(path) ? read_file(path) : "";
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A fake ssh: appends its arguments to `log` and prints a resolved host name.
fs::path fake_ssh(const fs::path& dir, const std::string& hostname, const std::string& extra = "") {
    fs::path path = dir / "fake-ssh";
    write_script(path, extra + "echo \"$@\" >> '" + (dir / "ssh.log").string() +
                           "'\nprintf 'user git\\nhostname " + hostname + "\\nport 22\\n'\n");
    return path;
}

class Forge : public ::testing::Test {
protected:
    void TearDown() override { set_host_lookups({}); }
};

TEST(ParseRemote, addresses) {
    struct Case {
        std::string address;
        std::optional<Remote> expected;
    } cases[] = {
        {"https://GitHub.com/owner/name.git",
         Remote{"github.com", "owner/name", std::nullopt, false}},
        {"git@host:owner/name.git", Remote{"host", "owner/name", "git", true}},
        {"ssh://git@gitlab.example.com:2222/group/sub/name",
         Remote{"gitlab.example.com", "group/sub/name", "git", true}},
        {"https://host.example:8443/o/r", Remote{"host.example:8443", "o/r", std::nullopt, false}},
        {"https://me:secret@host/o/r.git", Remote{"host", "o/r", "me", false}},
        {"git@[::1]:owner/name", Remote{"[::1]", "owner/name", "git", true}},
        {"  git+ssh://host/o/r.git/  ", Remote{"host", "o/r", std::nullopt, true}},
        {"https://host/o/name.GIT", Remote{"host", "o/name.GIT", std::nullopt, false}},
        {"/srv/repos/project.git", std::nullopt},
        {"./repo", std::nullopt},
        {"file:///srv/o/r.git", std::nullopt},
        {"https://host/single", std::nullopt},
        {"C:\\repo", std::nullopt},
        {"host-only", std::nullopt},
        {"git@[::1]owner/name", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_remote(c.address), c.expected) << c.address;
}

TEST(ParseRemote, redacted_urls_keep_no_credentials) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"https://me:secret@github.com/o/r.git", "https://github.com/o/r.git"},
        {"https://ghp_token@github.com/o/r.git", "https://github.com/o/r.git"},
        {"ssh://git:pw@host:22/o/r", "ssh://git@host:22/o/r"},
        {"ssh://git@host/o/r", "ssh://git@host/o/r"},
        {"git@host:o/r.git", "git@host:o/r.git"},
        {" https://host/o/r ", "https://host/o/r"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(git::remote::redacted_url(c.in), c.out) << c.in;
}

TEST(ForgeKind, from_host_and_setting) {
    EXPECT_EQ(Kind::from_host("code.GitLab.corp"), std::optional<Kind>(Kind::GitLab));
    EXPECT_EQ(Kind::from_host("github-gitlab.mirror"), std::optional<Kind>(Kind::GitHub));
    EXPECT_EQ(Kind::from_host("example.com"), std::nullopt);
    EXPECT_EQ(Kind::from_setting(" GitLab "), std::optional<Kind>(Kind::GitLab));
    EXPECT_EQ(Kind::from_setting("github"), std::optional<Kind>(Kind::GitHub));
    EXPECT_EQ(Kind::from_setting("gh"), std::nullopt);

    Clis clis;
    EXPECT_EQ(clis.guess(std::nullopt), Kind::GitHub);
    EXPECT_EQ(clis.guess(std::string("git@gitlab.com:o/r.git")), Kind::GitLab);
    EXPECT_EQ(clis.guess(std::string("https://example.com/o/r")), Kind::GitHub);
    clis.kind = Kind::GitLab;
    EXPECT_EQ(clis.guess(std::string("https://github.com/o/r")), Kind::GitLab);
}

TEST_F(Forge, https_remote_needs_no_process_and_drops_the_password) {
    Scratch scratch;
    Clis clis;
    Provider p = clis.for_remote_in(std::string("https://me:pw@github.com/o/r.git\n"),
                                    scratch.path(), Trust::Trusted);
    EXPECT_EQ(p.kind, Kind::GitHub);
    EXPECT_TRUE(p.kind_settled);
    EXPECT_EQ(p.host, std::optional<std::string>("github.com"));
    EXPECT_EQ(p.project, std::optional<std::string>("o/r"));
    EXPECT_EQ(p.url, std::optional<std::string>("https://github.com/o/r.git"));

    Provider unknown =
        clis.for_remote_in(std::string("https://code.example/o/r"), scratch.path(), Trust::Trusted);
    EXPECT_EQ(unknown.kind, Kind::GitHub);
    EXPECT_FALSE(unknown.kind_settled);
}

TEST_F(Forge, ssh_alias_resolves_once_per_minute) {
    Scratch scratch;
    fs::path ssh = fake_ssh(scratch.path(), "gitlab.internal.example");
    test::ScopedEnv env("GIT_SSH", ssh.string());
    Clis clis;
    Provider p =
        clis.for_remote_in(std::string("me@work:group/app.git"), scratch.path(), Trust::Untrusted);
    EXPECT_EQ(p.host, std::optional<std::string>("gitlab.internal.example"));
    EXPECT_EQ(p.kind, Kind::GitLab);
    EXPECT_TRUE(p.kind_settled);
    EXPECT_EQ(read_file(scratch.path() / "ssh.log"), "-G -l me work\n");
    clis.for_remote_in(std::string("me@work:group/app.git"), scratch.path(), Trust::Untrusted);
    EXPECT_EQ(line_count(scratch.path() / "ssh.log"), 1u);
}

TEST_F(Forge, resolved_names_are_normalised) {
    struct Case {
        std::string resolved;
        std::string host;
    } cases[] = {
        {"altssh.gitlab.com", "gitlab.com"},
        {"ssh.github.com", "github.com"},
        {"::1", "[::1]"},
        {"Mixed.Case.Example", "mixed.case.example"},
    };
    for (const auto& c : cases) {
        Scratch scratch;
        test::ScopedEnv env("GIT_SSH", fake_ssh(scratch.path(), c.resolved).string());
        Provider p =
            Clis{}.for_remote_in(std::string("git@alias:o/r"), scratch.path(), Trust::Untrusted);
        EXPECT_EQ(p.host, std::optional<std::string>(c.host)) << c.resolved;
    }
}

TEST_F(Forge, option_like_hosts_and_users_run_no_ssh) {
    Scratch scratch;
    test::ScopedEnv env("GIT_SSH", fake_ssh(scratch.path(), "x").string());
    Clis{}.for_remote_in(std::string("-oProxyCommand=x@host:o/r"), scratch.path(), Trust::Trusted);
    Clis{}.for_remote_in(std::string("ssh://-oProxyCommand=x/o/r"), scratch.path(), Trust::Trusted);
    EXPECT_EQ(line_count(scratch.path() / "ssh.log"), 0u);
}

TEST_F(Forge, repository_ssh_command_runs_only_when_trusted) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    fs::path marker = scratch.path() / "repo-command-ran";
    fs::path repo_ssh = scratch.path() / "repo-ssh";
    write_script(repo_ssh, "touch '" + marker.string() + "'\nprintf 'hostname gitlab.repo\\n'\n");
    git(repo, {"config", "core.sshCommand", repo_ssh.string()});
    test::ScopedEnv env("GIT_SSH", fake_ssh(scratch.path(), "plain.example").string());

    Provider untrusted = Clis{}.for_remote_in(std::string("git@alias:o/r"), repo, Trust::Untrusted);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(untrusted.host, std::optional<std::string>("plain.example"));

    Provider trusted = Clis{}.for_remote_in(std::string("git@alias:o/r"), repo, Trust::Trusted);
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_EQ(trusted.host, std::optional<std::string>("gitlab.repo"));
}

TEST_F(Forge, one_lookup_in_flight_per_key) {
    Scratch scratch;
    test::ScopedEnv env("GIT_SSH",
                        fake_ssh(scratch.path(), "slow.example", "sleep 0.5\n").string());
    std::vector<std::optional<std::string>> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&] {
            r = ssh_hostname(std::string("git"), "alias", scratch.path(), Trust::Untrusted);
        });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
        EXPECT_EQ(r, std::optional<std::string>("slow.example"));
    EXPECT_EQ(line_count(scratch.path() / "ssh.log"), 1u);
}

TEST_F(Forge, hung_ssh_is_killed_at_its_deadline) {
    Scratch scratch;
    test::ScopedEnv env("GIT_SSH", fake_ssh(scratch.path(), "never", "sleep 60\n").string());
    EXPECT_EQ(ssh_hostname(std::nullopt, "alias", scratch.path(), Trust::Untrusted), std::nullopt);
}

// An ssh that writes past the read cap is stopped there, and a name it gives after the cap is
// not taken.
TEST_F(Forge, an_ssh_answer_past_the_read_cap_is_refused) {
    Scratch scratch;
    const std::string past = std::to_string(sys::READ_OUTPUT_LIMIT + (std::size_t{1} << 20));
    test::ScopedEnv env(
        "GIT_SSH",
        fake_ssh(scratch.path(), "late.example", "yes '#' | head -c " + past + "\n").string());
    EXPECT_EQ(ssh_hostname(std::nullopt, "alias", scratch.path(), Trust::Untrusted), std::nullopt);
}

TEST_F(Forge, glab_host_list_settles_unknown_hosts) {
    Scratch scratch;
    test::ScopedEnv env("GIT_SSH", fake_ssh(scratch.path(), "real.example").string());
    std::vector<std::string> asked;
    set_host_lookups({nullptr,
                      [&](const tool::Tool&, const fs::path&, std::string_view host) {
                          asked.emplace_back(host);
                          return host == "real.example" ? std::optional<std::string>("api.real")
                                                        : std::nullopt;
                      },
                      nullptr});
    Provider p =
        Clis{}.for_remote_in(std::string("git@alias:o/r"), scratch.path(), Trust::Untrusted);
    EXPECT_EQ(asked, (std::vector<std::string>{"alias", "real.example"}));
    EXPECT_EQ(p.host, std::optional<std::string>("api.real"));
    EXPECT_EQ(p.kind, Kind::GitLab);
    EXPECT_TRUE(p.kind_settled);
    // A configured GitHub asks glab nothing.
    asked.clear();
    Clis github;
    github.kind = Kind::GitHub;
    github.for_remote_in(std::string("git@alias:o/r"), scratch.path(), Trust::Untrusted);
    EXPECT_TRUE(asked.empty());
}

TEST_F(Forge, default_hosts_without_a_remote) {
    Scratch scratch;
    {
        test::ScopedEnv host("GH_HOST", " GHE.Example ");
        EXPECT_EQ(Clis{}.for_remote_in(std::nullopt, scratch.path(), Trust::Untrusted).host,
                  std::optional<std::string>("ghe.example"));
    }
    {
        test::ScopedEnv repo("GH_REPO", "https://Enterprise.example/o/r");
        EXPECT_EQ(Clis{}.for_remote_in(std::nullopt, scratch.path(), Trust::Untrusted).host,
                  std::optional<std::string>("enterprise.example"));
    }
    Provider p = Clis{}.for_remote_in(std::nullopt, scratch.path(), Trust::Untrusted);
    EXPECT_EQ(p.host, std::optional<std::string>("github.com"));
    EXPECT_FALSE(p.kind_settled);
    EXPECT_EQ(p.url, std::nullopt);
    Clis gitlab;
    gitlab.kind = Kind::GitLab;
    set_host_lookups({[](const tool::Tool&, const fs::path&) {
                          return std::optional<std::string>("gitlab.configured");
                      },
                      nullptr, nullptr});
    Provider g = gitlab.for_remote_in(std::nullopt, scratch.path(), Trust::Untrusted);
    EXPECT_EQ(g.host, std::optional<std::string>("gitlab.configured"));
    EXPECT_TRUE(g.kind_settled);
}

TEST_F(Forge, resolve_reads_origin_and_pinned_requests) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    git(repo, {"remote", "add", "origin", "https://gitlab.com/group/app.git"});
    fs::create_directories(repo / "sub");
    Provider p = Clis{}.resolve(repo / "sub", Trust::Trusted);
    EXPECT_EQ(p.kind, Kind::GitLab);
    EXPECT_EQ(p.project, std::optional<std::string>("group/app"));

    Request known{std::string("https://tok@github.com/up/stream.git"), std::string("github.com"),
                  std::string("up/stream"), false};
    Provider pinned = Clis{}.pinned(known, repo, Trust::Trusted);
    EXPECT_EQ(pinned.host, std::optional<std::string>("github.com"));
    EXPECT_EQ(pinned.project, std::optional<std::string>("up/stream"));
    EXPECT_EQ(pinned.pinned_project, std::optional<std::string>("up/stream"));
    EXPECT_EQ(pinned.url, std::optional<std::string>("https://github.com/up/stream.git"));
    EXPECT_EQ(pinned.kind, Kind::GitHub);

    Request hostless{std::nullopt, std::nullopt, std::string("fork/app"), false};
    Provider from_remote = Clis{}.pinned(hostless, repo, Trust::Trusted);
    EXPECT_EQ(from_remote.kind, Kind::GitHub);
    EXPECT_TRUE(from_remote.kind_settled);
    EXPECT_EQ(from_remote.project, std::optional<std::string>("fork/app"));
    EXPECT_EQ(from_remote.pinned_project, std::optional<std::string>("fork/app"));
}

} // namespace
} // namespace kiv::requests::forge
