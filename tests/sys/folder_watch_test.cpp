#include "support/temp_env.h"
#include "sys/watching.h"

#include <gtest/gtest.h>

namespace kiv::sys {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Stopping tells a stopped watch from one that was not there, so that only a refusal of the
// system is worth a warning.
TEST(FolderWatcher, UnwatchTellsStoppedFromNotWatched) {
    TempDir dir;
    fs::create_directory(dir / "kept");
    fs::create_directory(dir / "gone");
    auto watcher = FolderWatcher::start().value();
    ASSERT_TRUE(watcher->watch(dir / "kept"));
    ASSERT_TRUE(watcher->watch(dir / "gone"));
    fs::remove(dir / "gone");

    Result<bool> stopped = watcher->unwatch(dir / "kept");
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(*stopped);
    Result<bool> again = watcher->unwatch(dir / "kept");
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    // The kernel dropped the removed folder's watch; whether or not its notice was read yet,
    // that is no failure.
    EXPECT_TRUE(watcher->unwatch(dir / "gone"));
    EXPECT_TRUE(watcher->watched().empty());
}

} // namespace
} // namespace kiv::sys
