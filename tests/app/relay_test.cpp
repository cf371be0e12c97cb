// The desktop relay against a primary set up in this process.
#include "app/launch.h"

#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <thread>

namespace kiv::launch {
namespace {

using namespace std::chrono_literals;
using instance::OpenRequest;
using testing::TempDir;

// Makes this process the primary instance in a scratch runtime folder, so that what the relay
// hands over arrives on a channel the test can read.
class Relay : public ::testing::Test {
protected:
    Relay() {
        // Should a relay ever start "a new instance", that is this test program: it must
        // then do nothing.
        if (std::getenv("KIV_RELAY_TEST_STARTED"))
            std::exit(0);
        env.set("KIV_RELAY_TEST_STARTED", "1");
        ::chmod(temp.path().c_str(), 0700);
        std::filesystem::create_directories(temp / "runtime");
        ::chmod((temp / "runtime").c_str(), 0700);
        // These have to be set before the runtime directory is resolved below, so that the lookup
        // sees the scratch folders.
        env.set("HOME", (temp / "home").string())
            .set("XDG_RUNTIME_DIR", (temp / "runtime").string())
            .set("KIV_CONFIG_DIR", (temp / "config").string())
            .set("KIV_RECOVERY_DIR", (temp / "recovery").string());
        auto dir = resolve_runtime_dir().value();
        auto made =
            instance::connect_with(dir, OpenRequest::from_paths({}), true, {}, 0, false, {});
        EXPECT_TRUE(made && made->kind == instance::Connection::Kind::Primary);
        connection = std::move(*made);
        connection.instance->executable = std::nullopt;
    }

    // Collects requests until 200 ms pass without one or the channel closes, so an empty result
    // can cost one full wait.
    std::vector<OpenRequest> received() {
        std::vector<OpenRequest> got;
        std::optional<OpenRequest> next;
        while (connection.requests->recv_for(200ms, next) == instance::RequestChannel::Wait::Item)
            got.push_back(std::move(*next));
        return got;
    }

    // Members are destroyed in reverse order: the connection goes first, while its environment and
    // folder are still there.
    TempDir temp;
    testing::ScopedEnv env;
    instance::Connection connection;
};

TEST_F(Relay, events_close_together_are_handed_over_as_one_documents_request) {
    auto [sender, receiver] = open_paths::UrlChannel::make();
    // The sender moves into the thread's function and is destroyed with it, so no sender is left
    // after the last event.
    std::thread desktop([&, events = std::move(sender)]() mutable {
        for (const char* url : {"file:///a", "file:///b", "file:///c"}) {
            (void)events.send({url, "https://example.com/x"});
            // The pause is short enough for the relay to join the three events into one request,
            // with /a, /b and /c in order of arrival.
            std::this_thread::sleep_for(50ms);
        }
        // Non-file URLs only: the relay keeps waiting but hands nothing over.
        (void)events.send({"mailto:someone@example.com"});
    });
    relay_open_urls(std::move(receiver));
    desktop.join();
    EXPECT_EQ(received(),
              std::vector<OpenRequest>{OpenRequest::from_documents({"/a", "/b", "/c"})});
}

TEST_F(Relay, a_launch_without_events_hands_nothing_over) {
    // No event at all and an event without file URLs must end alike, with nothing queued at the
    // primary.
    relay_open_urls(open_paths::register_urls({}));
    relay_open_urls(open_paths::register_urls({"http://localhost/x"}));
    EXPECT_TRUE(received().empty());
}

} // namespace
} // namespace kiv::launch
