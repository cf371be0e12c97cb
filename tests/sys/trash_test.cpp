#include "support/temp_env.h"
#include "sys/files.h"

#include <gtest/gtest.h>

namespace kiv::sys {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

// Other programs restore from the Trash by the record's path: it is percent-encoded with
// upper-case digits, keeping only unreserved bytes and the slashes between components.
TEST(Trash, TheRecordedPathIsPercentEncodedAsOtherProgramsReadIt) {
    struct Case {
        const char* folder;
        const char* name;
        const char* recorded;
    };
    const Case cases[] = {
        {"", "plain-._~Az09", "plain-._~Az09"},
        {"", "a b%", "a%20b%25"},
        {"", "+=&?#", "%2B%3D%26%3F%23"},
        {"", "!'()*,;:@$", "%21%27%28%29%2A%2C%3B%3A%40%24"},
        {"", "caf\xc3\xa9\x7f", "caf%C3%A9%7F"},
        // A raw line break would end the record's line early.
        {"", "line\nbreak", "line%0Abreak"},
        {"a+b/c d", "x", "a%2Bb/c%20d/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        ScopedEnv env;
        env.set("XDG_DATA_HOME", (temp / "data").string());
        fs::path folder = fs::canonical(temp.path()) / "in";
        fs::create_directories(folder / c.folder);
        fs::path file = folder / c.folder / c.name;
        write_text(file, "x");
        ASSERT_TRUE(move_to_trash({file}));
        std::string info =
            read_text(temp / "data/Trash/info" / (std::string(c.name) + ".trashinfo"));
        std::string line = "Path=" + folder.string() + "/" + c.recorded + "\n";
        EXPECT_TRUE(info.starts_with("[Trash Info]\n" + line)) << info;
    }
}

} // namespace
} // namespace kiv::sys
