// The launch request protocol against a primary set up in this process: frames written by
// hand, the limits, the merging of continued launches, the queue and the hand-off lease,
// and the teardown that hands waiting launches to a successor.
#include "instance/instance.h"

#include "support/temp_env.h"
#include "sys/sockets.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace kiv::instance {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Paths = std::vector<std::filesystem::path>;
using testing::TempDir;

// Puts the four-byte length, highest byte first, in front of the body. Each cast keeps the low 8
// bits of the shifted size, so a body of 258 bytes starts with 0, 0, 1, 2.
std::string frame(const std::string& body) {
    std::string out(4, '\0');
    auto size = static_cast<std::uint32_t>(body.size());
    out[0] = static_cast<char>(size >> 24);
    out[1] = static_cast<char>(size >> 16);
    out[2] = static_cast<char>(size >> 8);
    out[3] = static_cast<char>(size);
    return out + body;
}

// What the server answered: the acknowledgement byte, or none when it closed the
// connection without one.
std::optional<char> answer(int fd, std::chrono::milliseconds wait = 5000ms) {
    // A wait that runs out gives '?', which keeps a silent server apart from one that closed the
    // connection. Tests expecting an empty result therefore fail if the server merely hangs.
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0)
        return '?';
    char byte = 0;
    ssize_t got = ::recv(fd, &byte, 1, 0);
    // Zero means the server closed the connection and a negative result that it broke off; both
    // count as no acknowledgement.
    if (got <= 0)
        return std::nullopt;
    return byte;
}

// Gives each test its own private runtime directory and lets this process play both sides. start()
// makes it the primary and keeps the Connection; dial(), body() and exchange() act as a client
// speaking raw frames, and drain() reads what reached the queue. start() has to come before
// body(), which uses the token read there.
class Protocol : public ::testing::Test {
protected:
    // The checks in here are EXPECT because the ASSERT macros return from the function, which a
    // constructor does not allow.
    Protocol() {
        ::chmod(temp.path().c_str(), 0700);
        dir = temp / "run";
        EXPECT_TRUE(private_dir(dir));
    }
    // Ends the instance before any member is destroyed, so its teardown still finds the request
    // channel and the directory in place.
    ~Protocol() override { connection.instance.reset(); }

    // `handed` is queued at once, while `expected` is the number of handed launches still to come
    // over the socket. The `true` asks for the primary's role; the probes further down pass
    // `false`.
    void start(std::uint64_t expected = 0, std::vector<OpenRequest> handed = {}) {
        auto made = connect_with(dir, OpenRequest::from_paths({}), true, std::move(handed),
                                 expected, false, {});
        ASSERT_TRUE(made) << made.error().alternate();
        ASSERT_EQ(made->kind, Connection::Kind::Primary);
        connection = std::move(*made);
        // Launches left waiting at the end of a test start no successor (which would be
        // this test program) unless a test names a stand-in.
        connection.instance->executable = std::nullopt;
        // The token is taken from the published file, which is also where another process would
        // find it.
        token = read_endpoint(dir).value().token;
    }

    // On failure the check is recorded and an empty Fd returned, so the caller runs on into its
    // own failing check.
    sys::Fd dial() {
        auto socket = sys::connect_unix(dir / "sock", 2000ms);
        EXPECT_TRUE(socket) << socket.error().alternate();
        return socket ? std::move(*socket) : sys::Fd();
    }

    // The defaults describe a complete request in one frame. `last` set to false announces another
    // frame, and `next` makes a frame begin a new launch instead of continuing the one before.
    std::string body(OpenRequest open, bool last = true, bool next = false,
                     std::optional<std::uint64_t> within = std::nullopt, bool handed = false) {
        return to_json(Request{token, std::move(open), last, next, within, handed}).value();
    }

    // Sends raw bytes on a new connection and returns the answer.
    std::optional<char> exchange(const std::string& bytes) {
        // The socket lives until the answer has been read and is closed on return, so each
        // exchange is a connection of its own.
        auto socket = dial();
        EXPECT_TRUE(sys::send_all(socket.get(), bytes));
        return answer(socket.get());
    }

    std::vector<OpenRequest> drain() {
        std::vector<OpenRequest> got;
        // The acknowledgement is written just before the launches are queued.
        std::optional<OpenRequest> next;
        // Collects until 200 ms pass without a launch. An empty result thus means that nothing
        // came in that time, not merely that nothing was there yet.
        while (connection.requests->recv_for(200ms, next) == RequestChannel::Wait::Item)
            got.push_back(std::move(*next));
        return got;
    }

    // Declared first so that it is destroyed last, after everything that works on files below it.
    TempDir temp;
    std::filesystem::path dir;
    Connection connection;
    Token token{};
};

TEST_F(Protocol, a_forwarded_launch_is_acknowledged_and_queued_with_absolute_paths) {
    start();
    struct stat info {};
    ASSERT_EQ(::stat((dir / "sock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir / "instance.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(read_endpoint(dir)->ready);

    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(temp.path());
    // The relative path has to be made absolute before it is sent, because the primary refuses
    // relative ones, as the next test shows.
    auto forwarded =
        forward_all(dir, {OpenRequest::from_paths({"rel/a", "/abs"})}, Clock::now() + 60s, false);
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(forwarded) << forwarded.error().alternate();
    // The working directory is reported with links resolved, so the expected path needs the
    // resolved form of the temporary directory too.
    auto here = std::filesystem::canonical(temp.path());
    EXPECT_EQ(drain(), std::vector<OpenRequest>{OpenRequest::from_paths({here / "rel/a", "/abs"})});

    ASSERT_TRUE(forward_all(dir, {OpenRequest::from_documents({})}, Clock::now() + 60s, false));
    EXPECT_EQ(drain(), std::vector<OpenRequest>{OpenRequest::from_documents({})})
        << "an empty list is one launch";

    connection.instance->publish_ready();
    EXPECT_TRUE(read_endpoint(dir)->ready);
}

TEST_F(Protocol, bad_frames_are_refused_and_the_instance_keeps_serving) {
    start();
    Token wrong = token;
    // One changed bit in the last byte must be enough for a refusal, which shows that the token is
    // compared to its end.
    wrong[31] ^= 1;
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The first length is 0x00100001, one byte above 1 MiB; its size is given as 4 because the
    // literal begins with a zero byte. For the repeated key, substr(1) drops the opening brace so
    // that a second `last` can go in front. Only frames of the same kind can continue each other,
    // and a session cannot be continued at all. A time of 0 leaves none for the second frame.
    const Case cases[] = {
        {"length above 1 MiB", std::string("\x00\x10\x00\x01", 4)},
        {"not JSON", frame("{not json")},
        {"not a request", frame(R"({"open":{"Paths":[]}})")},
        {"wrong token", frame(to_json(Request{wrong, OpenRequest::from_paths({"/a"})}).value())},
        {"relative path", frame(body(OpenRequest::from_paths({"a"})))},
        {"empty path", frame(body(OpenRequest::from_paths({"/a", ""})))},
        {"key twice",
         frame(R"({"last":true,"last":true,)" + body(OpenRequest::from_paths({})).substr(1))},
        {"mixed continuation", frame(body(OpenRequest::from_paths({"/a"}), false)) +
                                   frame(body(OpenRequest::from_documents({"/b"})))},
        {"continuation of a session",
         frame(body({OpenRequest::RestoreSession{"/s", std::nullopt}}, false)) +
             frame(body({OpenRequest::RestoreSession{"/t", std::nullopt}}))},
        {"no time left for the second frame",
         frame(body(OpenRequest::from_paths({"/a"}), false, false, 0)) +
             frame(body(OpenRequest::from_paths({"/b"})))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exchange(c.bytes), std::nullopt) << c.name;
    {
        // 20 bytes are the four of the length and 16 of the body, so the primary still waits for
        // the rest when the socket closes at the end of the block.
        auto socket = dial();
        ASSERT_TRUE(sys::send_all(socket.get(),
                                  frame(body(OpenRequest::from_paths({"/a"}))).substr(0, 20)));
    } // closed inside a frame
    EXPECT_TRUE(drain().empty()) << "nothing of a refused connection is queued";

    // A good launch over the same listener shows that none of the refusals ended the serving.
    ASSERT_TRUE(forward_all(dir, {OpenRequest::from_paths({"/ok"})}, Clock::now() + 60s, false));
    EXPECT_EQ(drain(), std::vector<OpenRequest>{OpenRequest::from_paths({"/ok"})});
}

TEST_F(Protocol, a_launch_whose_acknowledgement_cannot_be_written_is_not_queued) {
    start();
    auto socket = dial();
    // The client stops reading, so the acknowledgement fails; the launch must not be
    // opened behind the back of a client that will try again.
    ASSERT_EQ(::shutdown(socket.get(), SHUT_RD), 0);
    // Shutting down only the reading side still lets the frame out, while the primary's write of
    // its answer fails on a Unix socket.
    ASSERT_TRUE(sys::send_all(socket.get(), frame(body(OpenRequest::from_paths({"/once"})))));
    // Leaves the primary time to read the frame and try its answer; checked too early, an empty
    // queue would prove nothing.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(drain().empty());
}

TEST_F(Protocol, a_connection_still_reading_when_the_instance_quits_is_refused) {
    start();
    auto socket = dial();
    // `last` is false, so the primary keeps the connection open and waits for a second frame. The
    // pause after it lets the first one be read before quitting begins.
    ASSERT_TRUE(sys::send_all(socket.get(), frame(body(OpenRequest::from_paths({"/a"}), false))));
    std::this_thread::sleep_for(100ms);
    // Teardown may have to wait for the open connection, which this thread still has to serve, so
    // it runs on a thread of its own.
    std::thread teardown([&] { connection.instance.reset(); });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(std::filesystem::exists(dir / "sock")) << "no new connection is taken";
    // Removing the socket's path does not cut connections already made, so this frame can still be
    // sent; it completes the request but comes too late to be taken.
    ASSERT_TRUE(sys::send_all(socket.get(), frame(body(OpenRequest::from_paths({"/b"})))));
    EXPECT_EQ(answer(socket.get()), std::nullopt) << "Kiv is quitting";
    teardown.join();
    // The channel belongs to the Connection and outlives the instance, so it can still be asked
    // whether `/a` slipped through.
    EXPECT_EQ(connection.requests->try_recv(), std::nullopt);
}

TEST_F(Protocol, a_body_of_exactly_1_mib_is_accepted) {
    start();
    std::string full = body(OpenRequest::from_paths({"/a"}));
    // Spaces after a JSON value are allowed, so padding brings the body to exactly kMaxFrame
    // without changing the request. One byte more is the refused length in the bad frames above.
    full.resize(kMaxFrame, ' ');
    EXPECT_EQ(exchange(frame(full)), '\x01');
    EXPECT_EQ(drain().size(), 1u);
}

TEST_F(Protocol, continued_frames_merge_without_repeating_a_path) {
    start();
    // The repeated `/p/a` in the first frame is kept as sent. In the second, `/p/a/`, `//p//a` and
    // `/p/./a` count as the `/p/a` already there and are dropped, and `/p/b` is added once.
    // `/p/x/../a` stays, since `..` is not resolved. The third frame has `next` set and so becomes
    // a launch of its own.
    auto bytes = frame(body(OpenRequest::from_paths({"/p/a", "/p/a"}), false)) +
                 frame(body(OpenRequest::from_paths(
                                {"/p/a/", "//p//a", "/p/./a", "/p/b", "/p/b", "/p/x/../a"}),
                            false)) +
                 frame(body(OpenRequest::from_paths({"/q"}), true, true));
    EXPECT_EQ(exchange(bytes), '\x01');
    EXPECT_EQ(drain(), (std::vector<OpenRequest>{
                           OpenRequest::from_paths({"/p/a", "/p/a", "/p/b", "/p/x/../a"}),
                           OpenRequest::from_paths({"/q"})}));
}

TEST_F(Protocol, slow_clients_time_out_and_a_33rd_is_dropped_at_once) {
    start();
    std::vector<sys::Fd> slow;
    // Two bytes are half of a length, so each of these connections occupies one of the 32 places
    // without ever completing a frame.
    for (int i = 0; i < 32; ++i) {
        slow.push_back(dial());
        ASSERT_TRUE(sys::send_all(slow.back().get(), std::string("\0\0", 2)));
    }
    std::this_thread::sleep_for(300ms);
    auto extra = dial();
    EXPECT_EQ(answer(extra.get(), 1000ms), std::nullopt) << "closed without a reply";
    // With no waiting time, poll gives 0 only if there is neither data nor a close. The extra
    // connection was therefore dropped for lack of a place and not because time had run out for
    // all.
    pollfd entry{slow.front().get(), POLLIN, 0};
    EXPECT_EQ(::poll(&entry, 1, 0), 0) << "the slow ones are still being read";
    for (auto& socket : slow)
        EXPECT_EQ(answer(socket.get(), 5000ms), std::nullopt) << "a frame takes at most 2 s";
    // Once the slow connections are closed their places are free again, and a normal launch gets
    // through.
    ASSERT_TRUE(forward_all(dir, {OpenRequest::from_paths({"/after"})}, Clock::now() + 60s, false));
    EXPECT_EQ(drain().size(), 1u);
}

TEST_F(Protocol, the_queue_takes_128_waiting_launches_from_unhanded_requests) {
    start();
    std::vector<OpenRequest> many(129, OpenRequest::from_paths({}));
    // A request is taken or refused as a whole. That the next one, with exactly 128 launches, fits
    // shows that nothing of these 129 was queued.
    auto refused = forward_all(dir, many, Clock::now() + 60s, false);
    EXPECT_FALSE(refused) << "129 launches are refused by the queue limit";
    many.pop_back();
    ASSERT_TRUE(forward_all(dir, many, Clock::now() + 60s, false));
    EXPECT_FALSE(forward_all(dir, {OpenRequest::from_paths({"/one"})}, Clock::now() + 60s, false));
    EXPECT_TRUE(forward_all(dir, {OpenRequest::from_paths({"/handed"})}, Clock::now() + 60s, true))
        << "a handed launch goes beyond";
    // The launches are queued right after the acknowledgement is written.
    for (int i = 0; i < 100 && connection.requests->size() < 129; ++i)
        std::this_thread::sleep_for(10ms);
    // 128 ordinary launches and the handed one; the wait above allows up to a second for them to
    // arrive.
    EXPECT_EQ(connection.requests->size(), 129u);
    std::vector<OpenRequest> too_many(130, OpenRequest::from_paths({}));
    // Empties the queue first, so the refusal of 130 can only come from the limit on a single
    // request, which holds for handed launches too.
    drain();
    EXPECT_FALSE(forward_all(dir, too_many, Clock::now() + 60s, true))
        << "a request carries at most 129 launches";
    EXPECT_TRUE(drain().empty());
}

TEST_F(Protocol, handed_launches_come_first_and_the_lease_keeps_others_waiting) {
    // Two launches are passed in directly and two more are announced. The direct ones do not count
    // towards the announced two, which is why `/new` is turned away at first.
    start(2, {OpenRequest::from_paths({"/h1"}), OpenRequest::from_paths({"/h2"})});
    EXPECT_EQ(connection.requests->size(), 2u) << "queued before anything can arrive";
    auto refused = forward_all(dir, {OpenRequest::from_paths({"/new"})}, Clock::now() + 60s, false);
    EXPECT_FALSE(refused);
    ASSERT_TRUE(forward_all(dir,
                            {OpenRequest::from_paths({"/a"}), OpenRequest::from_paths({"/b"}),
                             OpenRequest::from_paths({"/c"})},
                            Clock::now() + 60s, true));
    {
        // `lease` guards `remaining`. Three handed launches arrived for an expected 2, and the
        // count has to stop at 0. The block frees the lock before the next launch is forwarded,
        // whose handling depends on the same count.
        std::lock_guard lease(connection.instance->shutdown->lease);
        EXPECT_EQ(connection.instance->shutdown->remaining, 0u) << "lowered, not below 0";
    }
    EXPECT_TRUE(forward_all(dir, {OpenRequest::from_paths({"/new"})}, Clock::now() + 60s, false));
    auto got = drain();
    // Two from the start, three handed and one ordinary. The refused first attempt with `/new` has
    // left nothing behind.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got.front(), OpenRequest::from_paths({"/h1"}));
    EXPECT_EQ(got.back(), OpenRequest::from_paths({"/new"}));
}

TEST_F(Protocol, a_probe_forwards_to_the_primary_and_a_lone_probe_leaves_the_lock_free) {
    // With no primary running, a probe reports Alone and does not take the role. The start() that
    // follows succeeds only because the probe gave the lock back.
    auto alone = connect_with(dir, OpenRequest::from_paths({}), false, {}, 0, false, {});
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->kind, Connection::Kind::Alone);
    start();
    // The probe's own launch is sent ahead of the ones handed to it, and both arrive as separate
    // launches.
    auto probe = connect_with(dir, OpenRequest::from_paths({"/p"}), false,
                              {OpenRequest::from_documents({"/d"})}, 0, false, {});
    ASSERT_TRUE(probe) << probe.error().alternate();
    EXPECT_EQ(probe->kind, Connection::Kind::Forwarded);
    EXPECT_EQ(drain(), (std::vector<OpenRequest>{OpenRequest::from_paths({"/p"}),
                                                 OpenRequest::from_documents({"/d"})}));
}

// A launch that no frame can carry is refused at once, and the running instance is not
// blamed for it.
TEST_F(Protocol, a_launch_that_cannot_be_written_fails_at_once) {
    start();
    // The probe's own launch is unwritable in both rounds, while the handed one is valid in the
    // first and broken in the second. Neither round may send anything, not even `/fine`.
    for (auto* handed : {"/fine", "/not-\xff-utf8"}) {
        auto began = Clock::now();
        auto probe = connect_with(dir, OpenRequest::from_paths({"/a", "/b-\xfe"}), false,
                                  {OpenRequest::from_documents({handed})}, 0, false, {});
        ASSERT_FALSE(probe);
        EXPECT_EQ(probe.error().alternate(), "Kiv cannot hand this launch to the running Kiv: "
                                             "path contains invalid UTF-8 characters");
        // Trying again cannot help a path that has no JSON form, so the error must come without a
        // period of retries.
        EXPECT_LT(Clock::now() - began, 2s);
    }
    EXPECT_EQ(drain(), std::vector<OpenRequest>());
}

TEST_F(Protocol, a_stale_socket_is_replaced_and_an_open_runtime_directory_refused) {
    // Closing a Unix listener leaves its file behind, and binding to an existing path fails.
    // start() can therefore only succeed if the old file is removed first.
    auto stale = sys::listen_unix(dir / "sock");
    ASSERT_TRUE(stale);
    stale->reset();
    start();
    ASSERT_TRUE(forward_all(dir, {OpenRequest::from_paths({"/x"})}, Clock::now() + 60s, false));
    ::chmod(dir.c_str(), 0777);
    // The same forward worked one step earlier, so the new mode is what stops it. Both the client
    // function and connect_with look at the directory before using it.
    EXPECT_FALSE(forward_all(dir, {OpenRequest::from_paths({"/x"})}, Clock::now() + 60s, false));
    EXPECT_FALSE(connect_with(dir, OpenRequest::from_paths({}), false, {}, 0, false, {}));
    ::chmod(dir.c_str(), 0700);
}

TEST_F(Protocol, a_socket_path_too_long_runs_alone_unless_launches_were_handed) {
    // 120 characters alone are more than the 108 bytes of a Linux socket address, but still a
    // valid directory name.
    auto deep = dir / std::string(120, 'd');
    ASSERT_TRUE(private_dir(deep));
    auto alone = connect_with(deep, OpenRequest::from_paths({}), true, {}, 0, false, {});
    ASSERT_TRUE(alone) << alone.error().alternate();
    EXPECT_EQ(alone->kind, Connection::Kind::Alone);
    // The sixth argument says that launches were handed over. Running alone would lose them, so
    // the missing socket becomes an error here.
    auto handed = connect_with(deep, OpenRequest::from_paths({}), true, {}, 0, true, {});
    ASSERT_FALSE(handed);
    EXPECT_EQ(handed.error().message(), "Kiv could not listen for the launches handed to it");
    // Each of the two attempts has to give the lock back; if one still held it, this probe would
    // not find itself alone.
    auto probe = connect_with(deep, OpenRequest::from_paths({}), false, {}, 0, false, {});
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->kind, Connection::Kind::Alone) << "the lock was released";
}

TEST_F(Protocol, out_of_time_before_sending) {
    start();
    // The primary is running and the path is fine, so the deadline 1 ms in the past is the only
    // reason left for the error.
    auto late = forward_all(dir, {OpenRequest::from_paths({"/x"})}, Clock::now() - 1ms, false);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message(), "Out of time to forward the launch");
}

// A process of another user that reaches the socket anyway (here: root's process that
// dropped to "nobody" but kept the right to pass file permissions) is refused.
TEST_F(Protocol, a_peer_of_another_user_is_refused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs to start a process of another user";
    start();
    // Built before the fork with the valid token, so a refusal can only be due to the user the
    // peer runs as.
    std::string bytes = frame(body(OpenRequest::from_paths({"/intruder"})));
    pid_t child = ::fork();
    // The child leaves through _exit on every path, because a normal exit would run the test
    // program's cleanup a second time. Status 0 means refused, 1 acknowledged, 3 that the user
    // could not be changed and 4 that the socket was not reached.
    if (child == 0) {
        ::prctl(PR_SET_KEEPCAPS, 1);
        if (::setresuid(65534, 65534, 65534) != 0)
            ::_exit(3);
        // Changing the user clears the effective capabilities, and the keep flag saves only the
        // permitted ones, so capset has to raise the two again. This version of the call takes two
        // 32-bit halves; both bits lie in the first.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        std::uint32_t wanted = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        data[0].effective = data[0].permitted = wanted;
        if (::syscall(SYS_capset, &header, data) != 0)
            ::_exit(3);
        auto socket = sys::connect_unix(dir / "sock", 2000ms);
        if (!socket)
            ::_exit(4);
        // A failed send means the primary has already closed the connection, which counts as a
        // refusal.
        if (!sys::send_all(socket->get(), bytes))
            ::_exit(0);
        ::_exit(answer(socket->get()) == '\x01' ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "cannot change user here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's launch was acknowledged";
    EXPECT_TRUE(drain().empty());
}

// A stand-in successor: records its arguments (and a launch file it was given), then
// exits with the status in its name.
std::filesystem::path fake_successor(const TempDir& temp, int status) {
    auto script = temp / ("successor-" + std::to_string(status));
    // Each start appends its arguments, one per line, and closes with `--`, so several starts can
    // be counted in one file. The launch file's text is copied because the file itself is deleted
    // later. `calls` lies outside the runtime directory and does not disturb checks on its
    // contents.
    testing::write_text(
        script,
        "#!/bin/sh\n"
        "out=\"" +
            (temp / "calls").string() +
            "\"\n"
            "printf '%s\\n' \"$@\" >> \"$out\"\n"
            "echo -- >> \"$out\"\n"
            "if [ \"$1\" = --launch-from ]; then cat \"$2\" >> \"$out\"; echo >> \"$out\"; fi\n"
            "exit " +
            std::to_string(status) + "\n");
    ::chmod(script.c_str(), 0700);
    return script;
}

TEST_F(Protocol, quitting_with_nothing_waiting_removes_only_the_socket) {
    start();
    // Copied now because the instance no longer exists after the reset.
    auto pid = connection.instance->pid;
    connection.instance.reset();
    EXPECT_FALSE(std::filesystem::exists(dir / "sock"));
    EXPECT_EQ(read_endpoint(dir).value().pid, pid) << "instance.json stays";
    EXPECT_FALSE(forward_all(dir, {OpenRequest::from_paths({"/late"})}, Clock::now() + 60s, false));
    // The lock is free again.
    auto alone = connect_with(dir, OpenRequest::from_paths({}), false, {}, 0, false, {});
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->kind, Connection::Kind::Alone);
}

TEST_F(Protocol, quitting_hands_a_waiting_launch_to_a_successor_with_the_lock) {
    start();
    connection.instance->executable = fake_successor(temp, 0);
    ASSERT_TRUE(
        forward_all(dir, {OpenRequest::from_paths({"/p/a", "/p/b"})}, Clock::now() + 60s, false));
    std::this_thread::sleep_for(100ms);
    // The number has to be read before the reset; the successor inherits the lock under the same
    // one and is told it after `--lock-fd`.
    int lock = connection.instance->lock_fd.get();
    connection.instance.reset();
    // A single short launch travels as plain arguments, without a launch file. The final `--` is
    // written by the script and is not an argument.
    EXPECT_EQ(testing::read_text(temp / "calls"),
              "/p/a\n/p/b\n--handed\n0\n--foreground\n--lock-fd\n" + std::to_string(lock) +
                  "\n--\n");
    // With a successor started, the old endpoint file is removed, unlike after quitting with
    // nothing waiting.
    EXPECT_FALSE(std::filesystem::exists(dir / "instance.json"));
}

TEST_F(Protocol, a_session_to_restore_is_handed_on_first) {
    start();
    connection.instance->executable = fake_successor(temp, 0);
    int lock = connection.instance->lock_fd.get();
    // install() moves the instance into the process-wide place that restore_first, hold, quit and
    // ready work on, so the fixture no longer owns it and the lock number had to be read before.
    install(std::move(connection.instance));
    restore_first("/saved/session.json");
    hold(OpenRequest::from_paths({"/held"}));
    quit();
    auto calls = testing::read_text(temp / "calls");
    auto pid = std::to_string(::getpid());
    EXPECT_TRUE(calls.starts_with("--launch-from\n")) << calls;
    EXPECT_TRUE(calls.find("--handed\n0\n--foreground\n--lock-fd\n" + std::to_string(lock) +
                           "\n") != std::string::npos)
        << calls;
    // The session comes first and carries this process's pid in `after`; the held launch follows.
    // Being two launches, they travel in a launch file, whose text the script added after the
    // arguments.
    EXPECT_TRUE(calls.ends_with(R"([{"RestoreSession":{"path":"/saved/session.json","after":)" +
                                pid + R"(}},{"Paths":["/held"]}])" + "\n"))
        << calls;
    ready(); // nothing installed any more: does nothing
    EXPECT_FALSE(std::filesystem::exists(dir / "instance.json"));
}

TEST_F(Protocol, deliver_replaces_a_failing_successor_once_and_leaves_no_launch_file) {
    auto failing = fake_successor(temp, 3);
    std::vector<OpenRequest> two = {OpenRequest::from_paths({"/a"}),
                                    OpenRequest::from_paths({"/b"})};
    EXPECT_FALSE(deliver(dir, failing, two, Clock::now() + 40s, 0));
    auto calls = testing::read_text(temp / "calls");
    // Counting the option counts the starts: one for the first successor and one for its
    // replacement, after which deliver gives up.
    size_t starts = 0;
    for (size_t at = calls.find("--launch-from"); at != std::string::npos;
         at = calls.find("--launch-from", at + 1))
        ++starts;
    EXPECT_EQ(starts, 2u) << calls;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_FALSE(entry.path().filename().string().starts_with("launch-")) << entry.path();

    EXPECT_TRUE(deliver(dir, fake_successor(temp, 0), two, Clock::now() + 40s, 5))
        << "a successor that exits with success took its launches";
    // Without an executable there is nothing to start, so delivery fails.
    EXPECT_FALSE(deliver(dir, std::nullopt, two, Clock::now() + 40s, 0));
}

TEST_F(Protocol, one_long_launch_travels_in_a_launch_file) {
    // 1 + 24576 characters is just too long for the command line; `fits` below is one shorter and
    // goes as an argument. The final -1 stands for no lock, so `--lock-fd` is missing from the
    // recorded call.
    std::string path = "/" + std::string(24576, 'l');
    auto spawned =
        relaunch_runs(dir, fake_successor(temp, 0), {OpenRequest::from_paths({path})}, 0, -1);
    ASSERT_TRUE(spawned);
    ASSERT_TRUE(spawned->file);
    for (int i = 0; i < 100 && !spawned->succeeded(); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(spawned->file->filename().string().starts_with("launch-"));
    struct stat info {};
    ASSERT_EQ(::stat(spawned->file->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The path is copied before end(), which deletes the file, so that the check afterwards does
    // not depend on what end() leaves in `file`.
    auto file = *spawned->file;
    spawned->end();
    EXPECT_FALSE(std::filesystem::exists(file));
    auto calls = testing::read_text(temp / "calls");
    EXPECT_TRUE(calls.find("--handed\n0\n--foreground\n--\n") != std::string::npos) << "no lock";

    std::string fits = "/" + std::string(24575, 's');
    auto small =
        relaunch_runs(dir, fake_successor(temp, 0), {OpenRequest::from_paths({fits})}, 0, -1);
    ASSERT_TRUE(small);
    EXPECT_FALSE(small->file);
    for (int i = 0; i < 100 && !small->succeeded(); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(testing::read_text(temp / "calls").find(fits + "\n--handed") != std::string::npos);
}

} // namespace
} // namespace kiv::instance
