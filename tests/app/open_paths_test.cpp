/*
 * Checks how URLs and paths handed to the program become things to open. URLs are picked out of
 * the arguments, queued on a channel and decoded to local paths, while paths are compared by
 * components and sorted into directories and files. The sorting test works on real files in a
 * temporary folder, because its results depend on what exists on disk. The last test covers the
 * channel by itself, with a reader thread running against the sender.
 */
#include "app/open_paths.h"

#include "base/path.h"
#include "support/temp_env.h"
#include "sys/channel.h"

#include <gtest/gtest.h>

#include <thread>

namespace kiv::open_paths {
namespace {

using Paths = std::vector<std::filesystem::path>;
using testing::TempDir;

TEST(PathsFromUrls, only_local_file_urls_become_paths) {
    struct Case {
        std::string url;
        // Unset means that the URL must be dropped.
        std::optional<std::string> path;
    };
    // Dot segments are resolved after decoding, so "/a/%2e%2E/c" gives "/c". Blanks around the URL
    // go, as do a tab or newline within it, and the query and fragment are cut off.
    const Case cases[] = {
        {"file:///tmp/a%20b.txt", "/tmp/a b.txt"},
        {"file://localhost/tmp/a%20b.txt", "/tmp/a b.txt"},
        {"FILE://LocalHost/tmp/x", "/tmp/x"},
        {"file:/tmp/x", "/tmp/x"},
        {"file:///a/./b/../c", "/a/c"},
        {"file:///a/b/..", "/a/"},
        {"file:///a/%2e%2E/c", "/c"},
        {"file:///tmp/x?query#frag", "/tmp/x"},
        {"  file:///tmp/\ttab\n  ", "/tmp/tab"},
        {"file:///%C3%A9t%C3%A9", "/été"},
        {"file://", "/"},
        {"file://server/tmp/x", std::nullopt},
        {"file://127.0.0.1/tmp/x", std::nullopt},
        {"file://[::1]/tmp/x", std::nullopt},
        {"file:///a%2Fb", std::nullopt}, // a separator hidden in a name
        {"file:///a%00b", std::nullopt}, // a NUL byte
        {"http://localhost/tmp/x", std::nullopt},
        {"https:///tmp/x", std::nullopt},
        {"smb://localhost/share", std::nullopt},
        {"x-kiv:///tmp/x", std::nullopt},
        {"/tmp/not-a-url", std::nullopt},
        {"not a url", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = paths_from_urls({c.url});
        if (c.path) {
            ASSERT_EQ(got.size(), 1u) << c.url;
            EXPECT_EQ(got.front().string(), *c.path) << c.url;
        } else {
            // The message is evaluated only when the check fails, and got then has a front element
            // to print.
            EXPECT_TRUE(got.empty()) << c.url << " gave " << got.front();
        }
    }
    EXPECT_EQ(paths_from_urls({"file:///b", "http://x/y", "file:///a"}), (Paths{"/b", "/a"}))
        << "dropped entries leave no trace; order kept";
}

TEST(DesktopUrls, taken_out_of_the_arguments) {
    std::vector<std::string> args = {"--from-desktop", "file:///a", "/plain/path",
                                     "https://x",      "-",         "rel"};
    auto urls = take_desktop_urls(args);
    EXPECT_EQ(urls, (std::vector<std::string>{"file:///a", "https://x"}));
    EXPECT_EQ(args, (std::vector<std::string>{"--from-desktop", "/plain/path", "-", "rel"}));

    auto receiver = register_urls(urls);
    std::optional<std::vector<std::string>> event;
    // A zero wait is enough because the event is already queued when register_urls returns.
    EXPECT_EQ(receiver.recv_for(std::chrono::milliseconds(0), event), UrlChannel::Wait::Item);
    EXPECT_EQ(*event, urls);
    EXPECT_EQ(receiver.recv_for(std::chrono::seconds(5), event), UrlChannel::Wait::Closed)
        << "no further events on this platform";
}

TEST(Paths, compare_and_contain_by_components) {
    EXPECT_TRUE(same_path("/a/b", "/a//b/"));
    EXPECT_TRUE(same_path("/a/./b", "/a/b"));
    // ".." is not folded away, since /a may be a symbolic link and /a/../b then another place than
    // /b.
    EXPECT_FALSE(same_path("/a/../b", "/b"));
    EXPECT_TRUE(contains("/p", "/p/sub/x.txt"));
    EXPECT_TRUE(contains("/p", "/p"));
    // A plain string prefix test would wrongly accept this one.
    EXPECT_FALSE(contains("/p", "/pe/x"));
    EXPECT_EQ(depth("/"), 1u);
    // The root counts as a component: "/", "p" and "sub" make 3.
    EXPECT_EQ(depth("/p/sub"), 3u);
    EXPECT_EQ(parent_of("/a/b"), std::filesystem::path("/a"));
    EXPECT_EQ(parent_of("/a"), std::filesystem::path("/"));
    EXPECT_EQ(parent_of("/"), std::nullopt);
    // A bare name has an empty parent, which differs from the root's having none.
    EXPECT_EQ(parent_of("a"), std::filesystem::path(""));
}

TEST(SortPaths, directories_files_and_the_parents_of_missing_paths) {
    TempDir temp;
    // Links in the temporary folder's own path are resolved first, so that results can be compared
    // exactly.
    auto root = std::filesystem::canonical(temp.path());
    std::filesystem::create_directories(root / "p/sub");
    testing::write_text(root / "p/f.txt", "x");
    testing::write_text(root / "plain", "x");
    std::filesystem::create_directory_symlink(root / "p", root / "link");

    // p, p/, link and the parent of p/missing.txt are all one directory. gone is kept though it
    // does not exist either. plain/child, whose parent is a file, and /dev/null are left out, and
    // the repeated f.txt counts once.
    auto sorted = sort_paths({root / "p/f.txt", root / "p", root / "p/", root / "link",
                              root / "p/missing.txt", root / "gone/deeper", root / "plain/child",
                              root / "p/f.txt", "/dev/null"});
    EXPECT_EQ(sorted.directories, (Paths{root / "p", root / "gone"}))
        << "one directory however it is written; the missing path's parent after the rest";
    EXPECT_EQ(sorted.files, (Paths{root / "p/f.txt"}));

    // A directory is preferred to a file listed before it; with files alone, the file's parent
    // serves.
    EXPECT_EQ(anchor_root({root / "p/f.txt", root / "p/sub"}), root / "p/sub");
    EXPECT_EQ(anchor_root({root / "p/f.txt"}), root / "p");
    EXPECT_EQ(anchor_root({}), std::nullopt);
    EXPECT_EQ(anchor_root({"rel"}), std::nullopt);
}

TEST(Channel, a_batch_arrives_whole_and_closing_is_seen_by_both_ends) {
    auto [sender, receiver] = sys::Channel<int>::make();
    std::atomic<bool> torn = false;
    std::thread reader([&, r = receiver]() mutable {
        // Whatever the reader sees of a batch, it sees all of it.
        for (int round = 0; round < 200; ++round) {
            // Batches have three items, so any other remainder means that part of a batch was
            // visible.
            size_t seen = r.size();
            if (seen % 3 != 0)
                torn = true;
        }
    });
    for (int round = 0; round < 200; ++round)
        ASSERT_TRUE(sender.send_all({1, 2, 3}));
    reader.join();
    EXPECT_FALSE(torn);
    // The reader looked at sizes but took nothing, so all 200 batches of 3 are still queued.
    EXPECT_EQ(receiver.size(), 600u);

    auto [lonely_sender, lonely_receiver] = sys::Channel<int>::make();
    { auto dropped = std::move(lonely_receiver); }
    // The receiver was moved into the block above and destroyed there, which send reports by
    // returning false.
    EXPECT_FALSE(lonely_sender.send(1)) << "no receiver left";

    auto copy = sender;
    sender.close();
    // The copy is a sender in its own right, so the channel stays open until both are closed.
    EXPECT_FALSE(receiver.closed());
    copy.close();
    EXPECT_TRUE(receiver.closed());
    EXPECT_EQ(receiver.try_recv(), 1) << "items sent before closing stay";
}

} // namespace
} // namespace kiv::open_paths
