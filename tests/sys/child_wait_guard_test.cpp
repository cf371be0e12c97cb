// The guard against waiting on a child where nothing may wait: it hears the runs of the threads
// it forbids, before they run, and no others; removed, it hears nothing.
#include "sys/process.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kiv::sys;

TEST(ChildWaitGuard, ReportsRunsOnForbiddenThreadsOnly) {
    const std::thread::id forbidden_thread = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<std::string> heard;
    set_child_wait_guard(
        ChildWaitGuard{[&] { return std::this_thread::get_id() == forbidden_thread; },
                       [&](const Command& command) {
                           std::lock_guard lock(mutex);
                           heard.push_back(command.program + " " + command.args.at(0));
                       }});
    Command here("true");
    here.arg("here");
    auto ran = run(here);
    ASSERT_TRUE(ran) << ran.error().message();
    EXPECT_TRUE(ran->status.success()) << "the guard reports; the run still happens";
    std::thread([] {
        Command there("true");
        there.arg("there");
        (void)run(there);
    }).join();
    // A program that cannot start is still a wait the caller asked for.
    Command missing("kiv-no-such-program");
    missing.arg("missing");
    (void)run(missing);
    EXPECT_EQ(heard, (std::vector<std::string>{"true here", "kiv-no-such-program missing"}));

    set_child_wait_guard(std::nullopt);
    (void)run(here);
    EXPECT_EQ(heard.size(), 2u) << "a removed guard hears nothing";
}

} // namespace
