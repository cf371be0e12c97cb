// The live state of the references a document mentions: commits asked of git, pull and merge
// requests asked of the forge's command-line tool. Runs on a background thread.
#pragma once

#include "base/result.h"
#include "markdown/model.h"
#include "requests/records/forge.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace kiv::markdown::tasks {

namespace fs = std::filesystem;
using render::TaskRef;

// Distinct references one run looks up at most; a long document's rest waits for later runs.
inline constexpr std::size_t MAX_COMMITS = 64;
inline constexpr std::size_t MAX_REQUESTS = 32;
// How long one forge tool call of a lookup may take.
inline constexpr std::chrono::seconds FORGE_TIMEOUT{20};

enum class PrState : std::uint8_t { Open, Merged, Closed };

struct TaskStatus {
    struct Commit {
        std::string short_hash;
        std::string subject;
        std::string age;
        bool in_head = false;
        bool on_remote = false;
        friend bool operator==(const Commit&, const Commit&) = default;
    };
    struct Request {
        std::string title;
        std::string review_decision;
        bool draft = false;
        PrState state = PrState::Open;
        friend bool operator==(const Request&, const Request&) = default;
    };
    struct Missing {
        friend bool operator==(const Missing&, const Missing&) = default;
    };
    std::variant<Commit, Request, Missing> value = Missing{};
    friend bool operator==(const TaskStatus&, const TaskStatus&) = default;
};

using StatusTable = std::unordered_map<TaskRef, TaskStatus, render::TaskRefHash>;

// The short state of a request as the forge reports it.
struct RequestBrief {
    std::uint64_t number = 0;
    std::string title;
    // "OPEN", "MERGED" or "CLOSED".
    std::string state;
    std::string review_decision;
    bool draft = false;
};

// Asks the forge for one request's brief (the preview asks the request layer's provider).
using BriefLookup =
    std::function<Result<RequestBrief>(const requests::forge::Provider& provider,
                                       const fs::path& dir, std::uint64_t number, bool merge)>;

// The branch commits are checked against ("origin/main" and the like); none without one.
std::optional<std::string> base_reference(const fs::path& dir);
// Which of the hex texts name commits, with one batched object query.
std::vector<bool> commits_exist(const fs::path& dir, const std::vector<std::string>& hexes);
// A commit's short hash, subject, age and whether HEAD and the base contain it.
TaskStatus commit_status(const fs::path& dir, const std::string& commit,
                         const std::optional<std::string>& base);
// A request's state; Missing for the wrong forge kind (no call is made) or any failure.
TaskStatus request_status(const fs::path& dir, std::uint64_t number,
                          const requests::forge::Provider& provider, bool merge,
                          const BriefLookup& lookup);

// What one run needs; owned copies, so it may run on any thread.
struct RunInput {
    fs::path repo;
    requests::forge::Clis clis;
    requests::forge::Trust trust = requests::forge::Trust::Untrusted;
    std::vector<TaskRef> refs;
};
// Looks every reference up. Skipped references (another repository's requests, those past the
// caps) get no entry; failures give Missing.
// The path of the repository's web address on its host, which a reference written as an address
// must name (the preview asks the request layer's provider, which knows a GitLab's sub-path).
using WebRepoLookup = std::function<std::optional<std::string>(
    const requests::forge::Provider& provider, const fs::path& dir)>;
// Without a `web_repo` lookup the provider's project path stands for it.
StatusTable resolve(const RunInput& input, const BriefLookup& lookup,
                    const WebRepoLookup& web_repo = {});

} // namespace kiv::markdown::tasks
