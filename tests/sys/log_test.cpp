// The logger's line layout: messages escaped so that outside text cannot drive the terminal,
// and the colour chosen by SPDLOG_STYLE.
#include "support/temp_env.h"
#include "sys/log.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ansicolor_sink.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace kiv::sys {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Binary mode keeps the bytes exactly as they are on disk. A file that cannot be opened gives an
// empty string.
std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Newline, carriage return and tab get their short escapes, other control bytes \x and two hex
// digits. A C1 control that is valid UTF-8 is shown by its code point, a broken byte by its value.
// Backslashes are not doubled, so the result cannot be turned back into the input without doubt.
TEST(EscapeControls, controls_and_broken_bytes_become_escapes_and_the_rest_stays) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The length 8 carries the string past its NUL byte (3 + 1 + 4). Literals are split after \x9b
    // because a hex escape takes in every hex digit that follows, and 2 is one.
    const Case cases[] = {
        {"plain text, ünïcode ✓", "plain text, ünïcode ✓"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {"two\nlines\r\n", "two\\nlines\\r\\n"},
        {"a\tb", "a\\tb"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"bell\a del\x7f", "bell\\x07 del\\x7f"},
        {"\xc2\x9b"
         "2J",
         "\\u{9b}2J"},            // C1 CSI in UTF-8
        {"\xc2\xa0", "\xc2\xa0"}, // no-break space is text
        {"\x9b"
         "2J",
         "\\x9b2J"}, // a lone C1 byte is not UTF-8
        {"cut \xe2\x9c", "cut \\xe2\\x9c"},
        {"\xc0\xaf", "\\xc0\\xaf"}, // overlong
        {"back\\slash", "back\\slash"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escape_controls(c.in), c.out) << c.out;
}

// The match is exact: "Always" with a capital counts the same as an empty value or none.
TEST(LogColorMode, never_always_and_otherwise_automatic) {
    EXPECT_EQ(log_color_mode("never"), spdlog::color_mode::never);
    EXPECT_EQ(log_color_mode("always"), spdlog::color_mode::always);
    for (auto other :
         {std::optional<std::string_view>(), std::optional<std::string_view>("auto"),
          std::optional<std::string_view>("Always"), std::optional<std::string_view>("")})
        EXPECT_EQ(log_color_mode(other), spdlog::color_mode::automatic);
}

// Standard error goes to a file for the life of the object.
class CapturedStderr {
public:
    explicit CapturedStderr(const std::filesystem::path& path) {
        // Text buffered so far belongs to the old standard error, so it goes out before the
        // descriptor changes.
        std::fflush(stderr);
        saved_ = ::dup(2);
        FILE* file = std::fopen(path.c_str(), "w");
        ::dup2(::fileno(file), 2);
        // Descriptor 2 now holds its own reference to the open file, so this stream is no longer
        // needed.
        std::fclose(file);
    }
    ~CapturedStderr() {
        // Flushed while descriptor 2 still names the file; later the buffered text would land on
        // the restored stream.
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }

private:
    // A duplicate of the original descriptor 2, put back and then closed by the destructor.
    int saved_ = -1;
};

TEST(InstallLogger, colours_the_level_as_asked_and_escapes_every_message) {
    TempDir dir;
    ScopedEnv env;
    // Standard error is a file here, which automatic mode would leave uncoloured, hence "always".
    // The level is unset so that a setting from outside cannot silence the warning.
    env.set("SPDLOG_STYLE", "always").unset("SPDLOG_LEVEL");
    {
        CapturedStderr captured(dir / "stderr");
        install_logger();
        logger("kiv::open_paths")->warn("Could not open path: {}", "evil\x1b]0;title\x07\nname");
        // Both flushes come inside the scope, since anything written after it would miss the file.
        spdlog::default_logger()->flush();
        logger("kiv::open_paths")->flush();
    }
    std::string text = read_all(dir / "stderr");
    // The level name is coloured; the message's own escape sequence is not passed through.
    EXPECT_NE(text.find("\x1b["), std::string::npos) << text;
    EXPECT_NE(text.find("kiv::open_paths] Could not open path: evil\\x1b]0;title\\x07\\nname\n"),
              std::string::npos)
        << text;
    // The colour codes start with ESC and [, the message's title sequence with ESC and ], so this
    // search concerns the message alone.
    EXPECT_EQ(text.find("\x1b]"), std::string::npos) << text;
}

TEST(LogFormatter, never_colours_with_style_never) {
    TempDir dir;
    FILE* file = std::fopen((dir / "out").c_str(), "w");
    ASSERT_TRUE(file);
    {
        // The sink only borrows the FILE. The inner scope destroys logger and sink before fclose.
        auto sink =
            std::make_shared<spdlog::sinks::ansicolor_sink<spdlog::details::console_nullmutex>>(
                file, log_color_mode("never"));
        spdlog::logger made("kiv", sink);
        made.set_formatter(log_formatter());
        made.error("line one\nline two");
        made.flush();
    }
    std::fclose(file);
    std::string text = read_all(dir / "out");
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    // The line break inside the message comes out as two characters, so one record stays one line.
    EXPECT_NE(text.find(" error kiv] line one\\nline two\n"), std::string::npos) << text;
}

// A log file stops growing at its limit, with one line saying so, however long the program runs.
TEST(BoundedFileSink, stops_at_its_limit_with_one_line_saying_so) {
    TempDir dir;
    FILE* file = std::fopen((dir / "log").c_str(), "w");
    ASSERT_TRUE(file);
    {
        auto inner =
            std::make_shared<spdlog::sinks::ansicolor_sink<spdlog::details::console_nullmutex>>(
                file, log_color_mode("never"));
        spdlog::logger made("kiv", bounded_file_sink(inner, file, 300));
        made.set_formatter(log_formatter());
        // The text "record N" with its line end alone comes to 490 bytes over fifty records (10 of
        // 9 bytes, 40 of 10), so 300 is passed whatever the layout puts in front.
        for (int i = 0; i < 50; ++i)
            made.warn("record {}", i);
        made.flush();
    }
    std::fclose(file);
    std::string text = read_all(dir / "log");
    const std::string note = "The log is full at 300 bytes; later records are dropped.\n";
    ASSERT_TRUE(text.ends_with(note)) << text;
    // The limit holds for the records alone; the closing note comes on top and may take the file
    // past 300 bytes.
    EXPECT_LE(text.size() - note.size(), 300u);
    EXPECT_NE(text.find("] record 0\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("] record 49"), std::string::npos) << text;
    // find gives the first occurrence, and the text is known to end with the note, so equal
    // positions mean there is no earlier one.
    EXPECT_EQ(text.find(note), text.size() - note.size()) << "said once";
}

TEST(RunLog, keeps_the_previous_run_and_starts_empty) {
    TempDir dir;
    const auto path = dir / "state/kiv/kiv.log";
    // The folders state/kiv are not made here, so the first opening has to create them. The second
    // must move the first run's log aside.
    for (const char* run : {"first\n", "second\n"}) {
        auto fd = open_run_log(path);
        ASSERT_TRUE(fd) << fd.error().alternate();
        ASSERT_EQ(::write(fd->get(), run, std::strlen(run)), ssize_t(std::strlen(run)));
    }
    EXPECT_EQ(read_all(path), "second\n");
    EXPECT_EQ(read_all(dir / "state/kiv/kiv.log.old"), "first\n");
}

} // namespace
} // namespace kiv::sys
