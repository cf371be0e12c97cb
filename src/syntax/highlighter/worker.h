// The parse thread of a large document and the mailbox it shares with the document's highlighter.
#pragma once

#include "syntax/highlighter/layer.h"
#include "syntax/language.h"

#include "base/result.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kiv::syntax::highlighter::worker {

// The newest text state for the thread to parse.
struct Request {
    // Snapshot of the document's text; shares storage with the editor's buffer.
    std::shared_ptr<const Document> rope;
    // Edits not yet seen by the thread, in edit order.
    std::vector<EditDelta> deltas;
    // The highlighter's edit revision for this text.
    std::uint64_t revision = 0;
    std::uint64_t buffer_revision = 0;
    // Discard the thread's tree and injections and parse from scratch.
    bool fresh = false;
};

// A finished parse: copies of the thread's tree and injections.
struct Parsed {
    TreePtr tree;
    std::vector<Injection> injections;
    std::uint64_t revision = 0;
};

// Trees and injections waiting to be freed on the thread.
using Retired = std::pair<TreePtr, std::vector<Injection>>;

struct Mailbox {
    std::optional<Request> request;
    std::vector<Retired> retired;
    std::optional<Parsed> parsed;
    bool stop = false;
};

// Shared between a highlighter and its thread. `mailbox` is guarded by `lock`; `signal` is used
// only with it. `stopped` is written by the thread alone and read without the lock.
struct Shared {
    std::mutex lock;
    std::condition_variable signal;
    Mailbox mailbox;
    std::uint64_t stream = 0;
    // Called by the thread, outside the lock, after it leaves a result in the mailbox or stops on
    // a fault, so the highlighter's owner can look again instead of polling. Guarded by `lock`.
    std::function<void()> wake;
    std::atomic<bool> stopped{false};
    // Makes the thread's body fail at its next request, for tests.
    std::atomic<bool> fail_for_testing{false};
};

// Limits of one request's deltas before it turns into a fresh parse.
inline constexpr std::size_t MAX_REQUEST_DELTAS = 1024;
inline constexpr std::size_t MAX_REMOVED_BYTES = 262'144;

// The highlighter's handle on its parse thread; dropping it tells the thread to stop.
class BackgroundParse {
public:
    // Starts the detached "kiv-parse" thread for a language.
    static Result<BackgroundParse> spawn(LanguageId language, std::uint64_t stream);

    BackgroundParse(BackgroundParse&&) noexcept = default;
    BackgroundParse& operator=(BackgroundParse&& other) noexcept;
    ~BackgroundParse();

    // Hands a tree and injections to the thread to free; does nothing when both are empty.
    void retire(TreePtr tree, std::vector<Injection> injections);

    Shared& shared() const { return *shared_; }
    // Installs the thread's wake callback.
    void set_wake(std::function<void()> wake);

    // Makes the next spawn fail as if the system refused a thread, for tests.
    static void fail_next_spawn_for_testing();

private:
    explicit BackgroundParse(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    void stop();

    std::shared_ptr<Shared> shared_;
};

// The sum of removed bytes over deltas; none when it overflows.
std::optional<std::size_t> removed_bytes(const std::vector<EditDelta>& deltas);

} // namespace kiv::syntax::highlighter::worker
