/*
 * Probes processes by number while they run, after they exit and after they are reaped. The place
 * of waitpid matters: up to that call an exited child remains as a zombie.
 */
#include "sys/process.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace kiv::sys {
namespace {

using namespace std::chrono_literals;

TEST(ProcessAlive, an_exited_child_is_gone_even_before_it_is_reaped) {
    EXPECT_TRUE(process_alive(static_cast<std::uint32_t>(::getpid())));
    EXPECT_TRUE(process_alive(1)) << "a process of another user is alive";
    // To kill, 0 means the caller's own process group, so a bare signal probe would succeed.
    EXPECT_FALSE(process_alive(0));
    pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    // Until it is reaped the child is a zombie, which a signal would still reach.
    auto start = std::chrono::steady_clock::now();
    wait_for_process_exit(static_cast<std::uint32_t>(child), 10s);
    // If a zombie counted as alive, the wait would use up its 10 seconds and break this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(process_alive(static_cast<std::uint32_t>(child)));
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(process_alive(static_cast<std::uint32_t>(child)));
}

TEST(ProcessAlive, waiting_for_a_process_that_is_gone_returns_at_once) {
    pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    auto start = std::chrono::steady_clock::now();
    wait_for_process_exit(static_cast<std::uint32_t>(child), 10s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(ProcessAlive, waits_until_a_running_process_ends) {
    pid_t child = ::fork();
    if (child == 0) {
        ::usleep(200000);
        ::_exit(0);
    }
    // The child sleeps for 0.2 seconds, so the wait normally begins while it runs; it is reaped
    // only after the check.
    wait_for_process_exit(static_cast<std::uint32_t>(child), 10s);
    EXPECT_FALSE(process_alive(static_cast<std::uint32_t>(child)));
    ::waitpid(child, nullptr, 0);
}

} // namespace
} // namespace kiv::sys
