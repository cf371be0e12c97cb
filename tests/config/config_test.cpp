/*
 * Exercises loading, parsing, creating and rewriting the TOML settings file under GoogleTest.
 * Tests that touch the file share a fixture that points KIV_CONFIG_DIR at a temporary folder,
 * because load, ensure_exists and write_theme take no path and find the file through the
 * environment. Other tests hand text straight to parse and with_theme and need no file. Parsing
 * yields a configuration, an optional message and a flag for a text refused as a whole; a message
 * without the flag means that single values were dropped and the rest applied. The larger tests
 * loop over tables of named cases, and SCOPED_TRACE puts the case name into a failure.
 */
#include "config/config.h"

#include "base/strings.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kiv {
namespace {

using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

// Gives each test its own empty folder as the configuration folder. GoogleTest builds a new
// fixture object per test, so no file written by one test is seen by another.
class ConfigFile : public ::testing::Test {
protected:
    // Runs before the test body, so the first Config call in a test already resolves to the
    // temporary folder and not to the settings of whoever runs the tests.
    ConfigFile() { env.set("KIV_CONFIG_DIR", dir.path().string()); }
    std::filesystem::path file() const { return dir / "config.toml"; }

    // Declared before `env`, so it is built first and destroyed last: the folder object exists for
    // as long as the object that handles the variable pointing at it.
    TempDir dir;
    ScopedEnv env;
};

TEST_F(ConfigFile, missing_file_loads_defaults_and_init_writes_the_template_once) {
    // No file has been written yet. A missing file is an ordinary start, so it gives the defaults
    // without a message.
    auto [config, error, refused] = Config::load();
    EXPECT_EQ(config, Config::defaults());
    EXPECT_FALSE(error);

    auto path = Config::ensure_exists();
    ASSERT_TRUE(path) << path.error().alternate();
    EXPECT_EQ(*path, file());
    // The size check below adds the folder's length once to a fixed 2377 bytes, so any edit of the
    // template's wording has to update that number, and the line count too if lines come or go.
    std::string written = read_text(file());
    // The template names the folder it is in.
    EXPECT_EQ(written.size(), 2377u + dir.path().string().size());
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 54);
    EXPECT_NE(written.find("# Or a name in " + dir.path().string() + "/themes/<name>.toml"),
              std::string::npos);
    EXPECT_EQ(written, config_template());

    // The template holds exactly the defaults.
    auto [reloaded, reload_error, reload_refused] = Config::load();
    EXPECT_FALSE(reload_error) << *reload_error;
    EXPECT_EQ(reloaded, Config::defaults());

    // Replaces the template with a user's own text. The second ensure_exists must still succeed,
    // but leave this text untouched.
    write_text(file(), "theme = \"mine\"\n");
    ASSERT_TRUE(Config::ensure_exists());
    EXPECT_EQ(read_text(file()), "theme = \"mine\"\n");
}

// The template speaks of this system: its fonts, its keys and the folder the file is in.
TEST_F(ConfigFile, the_template_writes_linux_fonts_ctrl_keys_and_its_own_folder) {
    // Built from the environment at the time of the call, which is why the same function gives
    // another text after the variable changes below.
    const std::string text = config_template();
    EXPECT_NE(text.find("ui-font-family = \"system-ui\""), std::string::npos);
    EXPECT_EQ(text.find(".SystemUIFont"), std::string::npos);
    EXPECT_EQ(text.find("cmd-"), std::string::npos);
    EXPECT_NE(text.find("# \"ctrl-shift-p\" = \"workspace::ToggleCommandPalette\""),
              std::string::npos);
    // A folder name with a line break cannot end the comment it is written in.
    env.set("KIV_CONFIG_DIR", (dir / "a\nb = 1").string());
    // The line break in the folder name comes out as `?`. Written raw, it would end the comment
    // early and leave `b = 1/themes/...` as a line of its own, which is not valid TOML, so the
    // parse below would report an error.
    const std::string odd = config_template();
    EXPECT_NE(odd.find("/a?b = 1/themes/"), std::string::npos);
    auto [config, error, refused] = Config::parse(odd, "x");
    EXPECT_FALSE(error) << *error;
    EXPECT_EQ(config, Config::defaults());
}

TEST_F(ConfigFile, ensure_exists_never_replaces_what_is_there) {
    // A dangling link counts as existing: creation is exclusive, nothing is written through it.
    std::filesystem::create_symlink(dir / "elsewhere.toml", file());
    auto path = Config::ensure_exists();
    ASSERT_TRUE(path);
    // Opening the link for ordinary writing would have created its target, so the target's absence
    // shows that nothing went through the link.
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.toml"));
}

TEST_F(ConfigFile, ensure_exists_creates_missing_directories) {
    // Neither `a` nor `a/b` exists, so creating only the last folder would fail here.
    env.set("KIV_CONFIG_DIR", (dir / "a/b").string());
    auto path = Config::ensure_exists();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, dir / "a/b/config.toml");
    EXPECT_EQ(read_text(*path), config_template());
}

TEST_F(ConfigFile, unreadable_or_non_utf8_files_load_defaults_silently) {
    // The byte 0xFF cannot occur in UTF-8, so the file can be read but is not valid text. The
    // result is the same as for a missing file: defaults and no message.
    write_text(file(), "theme = \"\xff\"\n");
    auto [config, error, refused] = Config::load();
    EXPECT_EQ(config, Config::defaults());
    EXPECT_FALSE(error);

    std::filesystem::remove(file());
    // A folder under the file's name exists but cannot be read as a file. The old file has to be
    // removed first, since a folder cannot be created over it.
    std::filesystem::create_directory(file());
    auto [again, again_error, again_refused] = Config::load();
    EXPECT_EQ(again, Config::defaults());
    EXPECT_FALSE(again_error);
}

// Walks down the precedence by removing one variable at a time: KIV_CONFIG_DIR is taken as it
// stands, XDG_CONFIG_HOME gets `/kiv` appended, and HOME gets `/.config/kiv`.
TEST(ConfigDir, follows_the_variables_in_order) {
    ScopedEnv env;
    env.set("HOME", "/home/someone");
    env.set("KIV_CONFIG_DIR", "/custom/place");
    env.set("XDG_CONFIG_HOME", "/xdg");
    EXPECT_EQ(Config::dir().value(), "/custom/place");

    // Set but empty is an error and not the same as unset: XDG_CONFIG_HOME still holds a usable
    // `/xdg` here, yet the lookup must not fall through to it.
    env.set("KIV_CONFIG_DIR", "");
    auto empty = Config::dir();
    ASSERT_FALSE(empty) << "an empty value would mean the working directory";
    EXPECT_EQ(empty.error().message(), "KIV_CONFIG_DIR is empty; set it to a directory");

    env.unset("KIV_CONFIG_DIR");
    EXPECT_EQ(Config::dir().value(), "/xdg/kiv");

    // Empty or relative XDG values are ignored, as the XDG rules say.
    for (const char* ignored : {"", "relative/dir"}) {
        env.set("XDG_CONFIG_HOME", ignored);
        EXPECT_EQ(Config::dir().value(), "/home/someone/.config/kiv") << ignored;
    }

    env.unset("XDG_CONFIG_HOME");
    // With no usable variable left, two outcomes pass: an absolute folder found some other way, or
    // an error that names the variable to set. A path relative to the working directory does not.
    env.set("HOME", "not-absolute");
    auto dir = Config::dir();
    if (dir) {
        EXPECT_TRUE(dir->is_absolute()) << "never below the working directory: " << *dir;
    } else {
        EXPECT_NE(dir.error().message().find("KIV_CONFIG_DIR"), std::string::npos);
    }
}

// One text and what parsing it must give. A row fills either `check` or `error_part`; a null
// `check` becomes an empty std::function, which tests as false and so marks the row as rejected.
struct LoadCase {
    const char* name;
    const char* text;
    std::function<void(const Config&)> check; // for accepted files
    const char* error_part;                   // for rejected files
};

// Covers accepted texts and texts with one fault each. The faults are of two kinds, a value of the
// wrong type and a text that is not TOML, and the loop tells them apart by `refused`.
TEST(ConfigParse, reads_values_and_rejects_whole_files) {
    const LoadCase cases[] = {
        {"empty", "", [](const Config& c) { EXPECT_EQ(c, Config::defaults()); }, nullptr},
        {"comments only", "# nothing\n\n  # here\n",
         [](const Config& c) { EXPECT_EQ(c, Config::defaults()); }, nullptr},
        {"integers as floats", "font-size = 16\nsidebar-width = 300\nline-height = 1.25\n",
         [](const Config& c) {
             // Integers are accepted for float settings. The three numbers are exactly
             // representable as floats, so comparing with == is sound.
             EXPECT_EQ(c.font_size, 16.0f);
             EXPECT_EQ(c.sidebar_width, 300.0f);
             EXPECT_EQ(c.line_height, 1.25f);
         },
         nullptr},
        {"texts stored as written", "theme = ' spaced '\nplan-file = \"\"\ncode-host = '''x'''\n",
         [](const Config& c) {
             // Neither trimmed nor replaced by the default: the spaces stay, and an empty string
             // is kept as a value of its own.
             EXPECT_EQ(c.theme, " spaced ");
             EXPECT_EQ(c.plan_file, "");
             EXPECT_EQ(c.code_host, "x");
         },
         nullptr},
        {"unknown and capitalised keys ignored",
         "Theme = \"x\"\nmystery = [1, 2]\n[other]\ntheme = \"y\"\n",
         [](const Config& c) { EXPECT_EQ(c.theme, "one-dark"); }, nullptr},
        {"every kind of key",
         "tab-size = 2\nsoft-wrap = true\ndiff-context = 0\nhot-exit = false\n"
         "light-theme = \"a\"\ndark-theme = \"b\"\nindent = \"TABS\"\n",
         [](const Config& c) {
             EXPECT_EQ(c.tab_size, 2u);
             EXPECT_TRUE(c.soft_wrap);
             EXPECT_EQ(c.diff_context, 0u);
             EXPECT_FALSE(c.hot_exit);
             EXPECT_EQ(c.light_theme, "a");
             EXPECT_EQ(c.dark_theme, "b");
             EXPECT_TRUE(c.indent_with_tabs());
         },
         nullptr},
        {"keys as section, ordered", "[keys]\n\"cmd-p\" = \"a::B\"\n\"alt-x y\" = \"none\"\n",
         [](const Config& c) {
             // Asserted, not merely expected, because the next line dereferences begin(), which is
             // invalid on an empty map.
             ASSERT_EQ(c.keys.size(), 2u);
             // The map sorts by key, so `alt-x y` comes before `cmd-p` although the file lists it
             // second.
             EXPECT_EQ(c.keys.begin()->first, "alt-x y");
             EXPECT_EQ(c.keys.at("cmd-p"), "a::B");
         },
         nullptr},
        {"keys inline", "keys = { \"cmd-d\" = \"editor::SelectNext\" }\n",
         [](const Config& c) { EXPECT_EQ(c.keys.at("cmd-d"), "editor::SelectNext"); }, nullptr},
        {"negative integer", "theme = \"good\"\ntab-size = -2\n", nullptr,
         "invalid value: integer `-2`, expected "},
        {"text for a boolean", "theme = \"good\"\nsoft-wrap = \"yes\"\n", nullptr,
         "invalid type: string \"yes\", expected a boolean"},
        {"float for an integer", "tab-size = 2.5\n", nullptr,
         "invalid type: floating point `2.5`, expected "},
        {"boolean for a text", "theme = true\n", nullptr,
         "invalid type: boolean `true`, expected a string"},
        {"number inside keys", "[keys]\n\"cmd-p\" = 5\n", nullptr,
         "invalid type: integer `5`, expected a string"},
        {"keys not a table", "keys = 3\n", nullptr, "expected a map"},
        {"duplicate key", "theme = \"a\"\ntheme = \"b\"\n", nullptr, "line 2"},
        {"syntax error", "font-size = \n", nullptr, "TOML parse error at line 1, column"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The path given here is not opened; the text comes from the case, and the path serves as
        // the prefix of the message checked below.
        auto [config, error, refused] = Config::parse(c.text, "/cfg/config.toml");
        if (c.check) {
            EXPECT_FALSE(error) << *error;
            EXPECT_FALSE(refused);
            c.check(config);
        } else {
            // Stops the whole test when there is no message, since the following lines dereference
            // it.
            ASSERT_TRUE(error);
            EXPECT_TRUE(error->starts_with("/cfg/config.toml: ")) << *error;
            EXPECT_NE(error->find(c.error_part), std::string::npos) << *error;
            // A bad value costs its own key; a file that is not TOML is refused whole.
            if (refused)
                EXPECT_EQ(config, Config::defaults());
            else
                EXPECT_EQ(config.theme, std::string_view(c.text).starts_with("theme = \"good\"")
                                            ? "good"
                                            : "one-dark");
        }
    }
}

// Each bad value is reported once, in file order, and every good setting stays: one bad value
// once turned the theme back to the default.
TEST(ConfigParse, keeps_the_good_settings_and_reports_each_bad_one_once) {
    auto [config, error, refused] =
        Config::parse("theme = \"one-light\"\ntab-size = -1\nsoft-wrap = \"no\"\nfont-size = 16\n"
                      "[keys]\n\"cmd-p\" = 5\n\"cmd-d\" = \"editor::SelectNext\"\n",
                      "c.toml");
    // A message is present, but the text is valid TOML, so it is not refused and its good values
    // apply.
    EXPECT_FALSE(refused);
    EXPECT_EQ(config.theme, "one-light");
    EXPECT_EQ(config.font_size, 16.0f);
    EXPECT_EQ(config.tab_size, Config::defaults().tab_size);
    EXPECT_EQ(config.soft_wrap, Config::defaults().soft_wrap);
    // Only the bad entry drops out of the table; its neighbour stays. The extra parentheses keep
    // the preprocessor from splitting the macro argument at the commas inside the braces.
    EXPECT_EQ(config.keys, (std::map<std::string, std::string>{{"cmd-d", "editor::SelectNext"}}));
    ASSERT_TRUE(error);
    // The file name stands once, before the first report. Columns count from 1 and the carets span
    // the value: `tab-size = ` has 11 characters, so `-1` starts at column 12 and gets two carets,
    // while `"no"` gets four because its quotes count.
    EXPECT_EQ(*error, "c.toml: TOML parse error at line 2, column 12\n"
                      "  |\n"
                      "2 | tab-size = -1\n"
                      "  |            ^^\n"
                      "invalid value: integer `-1`, expected a non-negative integer\n"
                      "TOML parse error at line 3, column 13\n"
                      "  |\n"
                      "3 | soft-wrap = \"no\"\n"
                      "  |             ^^^^\n"
                      "invalid type: string \"no\", expected a boolean\n"
                      "TOML parse error at line 6, column 11\n"
                      "  |\n"
                      "6 | \"cmd-p\" = 5\n"
                      "  |           ^\n"
                      "invalid type: integer `5`, expected a string");
}

// A file that is not TOML applies nothing; a reload keeps what was in force and says so.
TEST(ConfigParse, a_refused_file_keeps_the_last_good_configuration_on_reload) {
    // Stands in for the configuration that was in force before a reload.
    Config good;
    good.theme = "one-light";
    // A null second argument means that there is no earlier configuration, so the defaults apply.
    // The valid `theme = "x"` on the first line is not used, as the second line makes the whole
    // text invalid.
    auto first = Config::settle(Config::parse("theme = \"x\"\nfont-size = \n", "c.toml"), nullptr);
    EXPECT_TRUE(first.refused);
    EXPECT_EQ(first.config, Config::defaults());
    ASSERT_TRUE(first.error);
    EXPECT_TRUE(first.error->ends_with("the built-in settings are in effect.")) << *first.error;
    // The same kind of failure with an earlier configuration at hand returns that one, and the
    // message ends with a different sentence.
    auto reload = Config::settle(Config::parse("font-size = \n", "c.toml"), &good);
    EXPECT_EQ(reload.config.theme, "one-light");
    ASSERT_TRUE(reload.error);
    EXPECT_TRUE(reload.error->starts_with("c.toml: TOML parse error at line 1")) << *reload.error;
    EXPECT_TRUE(reload.error->ends_with("the last good configuration stays in effect."))
        << *reload.error;
    // A text that parses replaces the earlier configuration and leaves no message.
    auto clean = Config::settle(Config::parse("theme = \"x\"\n", "c.toml"), &good);
    EXPECT_EQ(clean.config.theme, "x");
    EXPECT_FALSE(clean.error);
}

// `part` joined by dots `count` times: a dotted key or a header that deep.
std::string dotted(std::string_view part, size_t count) {
    // Starts with one part already in place, so the loop adds count - 1 more: `k` three times
    // gives `k.k.k`. A count of 0 still gives one part.
    std::string out(part);
    for (size_t i = 1; i < count; ++i)
        out.append(".").append(part);
    return out;
}

// Joins without a separator; a count of 0 gives an empty string.
std::string repeated(std::string_view part, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += part;
    return out;
}

// Pins the bound at 128 levels from both sides, and checks that depth adds up across headers,
// dotted keys and inline tables while siblings and dots inside values do not count.
TEST(ConfigParse, refuses_nesting_the_toml_reader_cannot_take_and_keeps_the_rest) {
    // Each dotted run has 70 parts, which alone is under the bound. Only their sum of more than
    // 140 levels goes over it, so a check of each key by itself would miss this case.
    const std::string deep_inline =
        "a = { " + dotted("k", 70) + " = { " + dotted("k", 70) + " = 1 } }\n";
    const struct {
        const char* name;
        std::string text;
        size_t line; // 0: accepted
    } cases[] = {
        {"dotted key 50,000 deep", dotted("k", 50'000) + " = 1\n", 1},
        {"table header 50,000 deep", "theme = \"x\"\n[" + dotted("k", 50'000) + "]\n", 2},
        {"array of tables 50,000 deep", "[[" + dotted("k", 50'000) + "]]\n", 1},
        {"header and key together", "[" + dotted("k", 100) + "]\n" + dotted("k", 40) + " = 1\n", 2},
        {"dotted keys in inline tables", deep_inline, 1},
        {"nested arrays", "a = " + repeated("[", 200) + repeated("]", 200) + "\n", 1},
        {"deepest accepted", dotted("k", 128) + " = 1\n", 0},
        {"header and key at the bound", "[" + dotted("k", 64) + "]\n" + dotted("k", 64) + " = 1\n",
         0},
        {"dots in floats, strings, quoted keys and comments",
         "a = [" + repeated("1.5, ", 1000) + "2.5]\n\"" + dotted("q", 500) + "\" = 'x." +
             dotted("y", 500) + "'\nb = \"\"\"\n[" + dotted("s", 500) + "]\n\"\"\" # " +
             dotted("c", 500) + "\n",
         0},
        {"many siblings", "a = [" + repeated("[1], {x.y = 2}, ", 1000) + "]\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [config, error, refused] = Config::parse(c.text, "/cfg/config.toml");
        if (c.line == 0) {
            // Prints at most 300 characters, as a message about a text this size could otherwise
            // flood the output.
            EXPECT_FALSE(error) << error->substr(0, 300);
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_TRUE(refused);
        EXPECT_TRUE(error->starts_with("/cfg/config.toml: TOML parse error at line " +
                                       std::to_string(c.line) + ", column "))
            << error->substr(0, 300);
        EXPECT_NE(error->find("nested more than 128 levels deep"), std::string::npos);
        // Holds also for the case that sets `theme = "x"` on the line before the bad header:
        // nothing from a refused text applies.
        EXPECT_EQ(config, Config::defaults());
    }
    // Saving a theme into such a file refuses as well, and leaves the file as it was.
    auto saved = Config::with_theme(dotted("k", 50'000) + " = 1\n", "x", Appearance::Dark);
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().alternate().find("nested more than 128 levels deep"),
              std::string::npos);
}

// The code points of `line` from the `first`th (0-based) on.
std::string_view from_code_point(std::string_view line, size_t first) {
    // Steps over whole UTF-8 characters. The inner loop moves at least one byte, then skips
    // continuation bytes, whose top two bits are 10. In `éa`, one step goes from offset 0 past the
    // second byte of `é` to offset 2.
    size_t offset = 0;
    for (size_t seen = 0; seen < first && offset < line.size(); ++seen)
        while (++offset < line.size() && (static_cast<unsigned char>(line[offset]) & 0xC0) == 0x80)
            ;
    // When `first` lies past the end, the offset stops at line.size(), for which substr gives an
    // empty view instead of throwing.
    return line.substr(offset);
}

// An error on a line of any length quotes a window of it, cuts marked, with the caret under the
// character at the error's column; a string value is quoted cut as well.
TEST(ConfigParse, an_error_quotes_a_bounded_window_of_its_line_with_the_caret_under_its_column) {
    // One mebibyte. The accents below take up the same number of bytes with half as many
    // characters, so mixing up bytes and characters would show in the caret's place.
    const std::string huge(size_t{1} << 20, 'x');
    std::string accents;
    for (size_t i = 0; i < (size_t{1} << 19); ++i)
        accents += "\u00e9";
    const struct {
        const char* name;
        std::string line;
        // An empty string is found in any text, so those rows check only the shape of the quote
        // and the caret, not the wording.
        const char* message; // a part of the message after the quote
    } cases[] = {
        {"a value of the wrong type", "soft-wrap = \"" + huge + "\"", "expected a boolean"},
        {"a syntax error at the start of a long value", "font-size = 1" + huge, ""},
        {"a syntax error at the end of a long line", "theme = \"" + huge + "\" x", ""},
        {"the same in two-byte characters", "theme = \"" + accents + "\" x", ""},
        {"a short line stays whole", "tab-size = -1", "expected a non-negative integer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [config, error, refused] = Config::parse("theme = \"x\"\n" + c.line + "\n", "c.toml");
        ASSERT_TRUE(error);
        EXPECT_LT(error->size(), 1000u) << error->substr(0, 300);
        EXPECT_NE(error->find(c.message), std::string::npos) << error->substr(0, 300);
        const auto lines = kiv::split_lines(*error, kiv::LineEnds::drop_lf);
        // The checks below index four lines: the heading, an empty gutter, the quoted line and the
        // carets.
        ASSERT_GE(lines.size(), 4u);
        const std::string_view head = lines[0];
        // The heading ends in `column N`, so the number is what follows its last space.
        const size_t column = std::stoul(std::string(head.substr(head.rfind(' ') + 1)));
        ASSERT_TRUE(lines[2].starts_with("2 | ")) << lines[2].substr(0, 300);
        ASSERT_TRUE(lines[3].starts_with("  | ")) << lines[3].substr(0, 300);
        // Both gutters, `2 | ` and `  | `, are four bytes wide. With them cut off, offsets in the
        // quote and in the caret line can be compared.
        const std::string_view quoted = lines[2].substr(4);
        const std::string_view under = lines[3].substr(4);
        // The bytes before the caret are counted here and used below as a number of characters in
        // the quote, which may hold characters of several bytes.
        const size_t pad = under.find('^');
        ASSERT_NE(pad, std::string_view::npos);
        EXPECT_EQ(under.find_first_not_of('^', pad), std::string_view::npos);
        // The caret points at the same character in the window as the column in the line.
        const std::string_view shown = from_code_point(quoted, pad);
        // The column counts from 1 and from_code_point from 0. For `tab-size = -1` the column is
        // 12 and the caret has 11 places before it, so both views start at `-1`.
        const std::string_view meant = from_code_point(c.line, column - 1);
        EXPECT_EQ(shown.substr(0, std::min<size_t>(shown.size(), 8)),
                  meant.substr(0, std::min<size_t>(shown.size(), 8)));
        // A long line must show an ellipsis at one end at least, depending on where the window
        // falls; the short case must be quoted unchanged.
        if (c.line.size() > 200)
            EXPECT_TRUE(quoted.starts_with("\u2026") || quoted.ends_with("\u2026")) << quoted;
        else
            EXPECT_EQ(quoted, c.line);
    }
}

// Case is ignored, but nothing is trimmed or matched in part, so ` tabs` and `tab` both mean
// spaces.
TEST(ConfigIndent, tabs_in_any_case_but_nothing_else) {
    for (auto [value, tabs] : {std::pair{"tabs", true},
                               {"Tabs", true},
                               {"TABS", true},
                               {" tabs", false},
                               {"tab", false},
                               {"spaces", false}}) {
        Config config;
        config.indent = value;
        EXPECT_EQ(config.indent_with_tabs(), tabs) << value;
    }
}

// A file's text, the theme to store with the appearance it is for, and the exact text expected
// afterwards.
struct ThemeCase {
    const char* name;
    std::string before;
    const char* theme;
    Appearance appearance;
    std::string after;
};

// The key written is `light-theme` or `dark-theme` only when the file sets both at the top level,
// otherwise `theme`. An existing line is rewritten in place with its trailing comment; a missing
// one goes before the first table header, or at the end without one, since after a header it would
// belong to that table.
TEST(ConfigWriteTheme, rewrites_or_adds_one_top_level_line) {
    const ThemeCase cases[] = {
        {"plain", "theme = \"one-dark\"\nfont-size = 14\n", "nord", Appearance::Dark,
         "theme = \"nord\"\nfont-size = 14\n"},
        {"both appearance keys: the light one",
         "theme = \"t\"\nlight-theme = \"l\"\ndark-theme = \"d\"\n", "paper", Appearance::Light,
         "theme = \"t\"\nlight-theme = \"paper\"\ndark-theme = \"d\"\n"},
        {"only one appearance key: theme", "light-theme = \"l\"\ntheme = \"t\"\n", "night",
         Appearance::Dark, "light-theme = \"l\"\ntheme = \"night\"\n"},
        {"indented with comment", "  theme   =  \"old\"   # mine\n", "new", Appearance::Dark,
         "theme = \"new\"  # mine\n"},
        {"hash inside the old name is no comment", "theme = \"a#b\"\n", "c", Appearance::Dark,
         "theme = \"c\"\n"},
        {"commented lines do not count",
         "# theme = \"x\"\n# light-theme = \"a\"\n# dark-theme = \"b\"\ntheme = \"y\"\n", "z",
         Appearance::Light,
         "# theme = \"x\"\n# light-theme = \"a\"\n# dark-theme = \"b\"\ntheme = \"z\"\n"},
        {"added before the first table", "font-size = 12\n\n[keys]\n\"cmd-p\" = \"x::Y\"\n", "nord",
         Appearance::Dark, "font-size = 12\n\ntheme = \"nord\"\n[keys]\n\"cmd-p\" = \"x::Y\"\n"},
        {"a theme key inside a table is not the top-level one", "[keys]\ntheme = \"not-a-theme\"\n",
         "nord", Appearance::Dark, "theme = \"nord\"\n[keys]\ntheme = \"not-a-theme\"\n"},
        {"dotted key makes no header", "a.b = 1\n[t]\n", "n", Appearance::Dark,
         "a.b = 1\ntheme = \"n\"\n[t]\n"},
        {"header of a table below a dotted key", "a.b = 1\n\n[a.c]\nd = 2\n", "n", Appearance::Dark,
         "a.b = 1\n\ntheme = \"n\"\n[a.c]\nd = 2\n"},
        {"inline tables in an array make no header", "x = [{a = 1}]\n", "n", Appearance::Dark,
         "x = [{a = 1}]\ntheme = \"n\"\n"},
        {"array of tables header", "x = 1\n[[list]]\ny = 2\n", "n", Appearance::Dark,
         "x = 1\ntheme = \"n\"\n[[list]]\ny = 2\n"},
        {"a multi-line string that looks like a header", "note = \"\"\"\n[fake]\n\"\"\"\n", "n",
         Appearance::Dark, "note = \"\"\"\n[fake]\n\"\"\"\ntheme = \"n\"\n"},
        {"appended without tables, last line ended", "font-size = 12", "n", Appearance::Dark,
         "font-size = 12\ntheme = \"n\"\n"},
        {"line endings kept", "a = 1\r\ntheme = \"x\" # c\r\nb = 2\r\n", "y", Appearance::Dark,
         "a = 1\r\ntheme = \"y\"  # c\r\nb = 2\r\n"},
        {"added line takes the file's endings", "a = 1\r\n[keys]\r\n", "y", Appearance::Dark,
         "a = 1\r\ntheme = \"y\"\r\n[keys]\r\n"},
        {"name escaped", "theme = \"x\"\n", "we\"ird\\na\tme", Appearance::Dark,
         "theme = \"we\\\"ird\\\\na\\tme\"\n"},
        {"multi-line old value", "theme = \"\"\"\nold\"\"\" # c\nb = 1\n", "new", Appearance::Dark,
         "theme = \"new\"  # c\nb = 1\n"},
        {"empty file", "", "n", Appearance::Dark, "theme = \"n\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto after = Config::with_theme(c.before, c.theme, c.appearance);
        ASSERT_TRUE(after) << after.error().alternate();
        EXPECT_EQ(*after, c.after);
        // Parses the result as well, so that an expected text that is itself invalid TOML cannot
        // pass unnoticed.
        auto [config, error, refused] = Config::parse(*after, "x");
        EXPECT_FALSE(error) << *error;
    }
}

TEST(ConfigWriteTheme, template_gets_only_its_theme_line_changed) {
    std::string before = config_template();
    auto after = Config::with_theme(before, "tokyo-night", Appearance::Dark);
    ASSERT_TRUE(after);
    std::string expected = before;
    // The search includes the line break, but only 18 characters are replaced: 8 for `theme = `
    // and 10 for the quoted name. The line break therefore stays.
    expected.replace(expected.find("theme = \"one-dark\"\n"), 18, "theme = \"tokyo-night\"");
    EXPECT_EQ(*after, expected);
}

TEST(ConfigWriteTheme, refuses_files_it_cannot_edit_safely) {
    EXPECT_FALSE(Config::with_theme("theme = \n", "n", Appearance::Dark));
    // `theme.x` already makes `theme` a table, and TOML does not allow the same key to hold a
    // string too, so the edit must fail and not add a second definition.
    EXPECT_FALSE(Config::with_theme("theme.x = 1\n", "n", Appearance::Dark));
}

TEST_F(ConfigFile, write_theme_replaces_the_file_whole_and_keeps_its_mode) {
    // The file gets a mode of its own below, so that a replacement created with default
    // permissions would be noticed.
    write_text(file(), "# mine\ntheme = \"a\"\n");
    ::chmod(file().c_str(), 0640);
    ASSERT_TRUE(Config::write_theme("b", Appearance::Dark));
    EXPECT_EQ(read_text(file()), "# mine\ntheme = \"b\"\n");
    // `struct` is needed because a function has the same name. Starting from zeros, a failed stat
    // call leaves mode 0 and the comparison below fails.
    struct stat info {};
    ::stat(file().c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(ConfigFile, write_theme_writes_through_a_link_and_keeps_it) {
    std::filesystem::create_directory(dir / "dotfiles");
    write_text(dir / "dotfiles/config.toml", "theme = \"a\"\n");
    std::filesystem::create_symlink(dir / "dotfiles/config.toml", file());
    ASSERT_TRUE(Config::write_theme("b", Appearance::Dark));
    // Renaming a new file over the link would have left a plain file here and the linked one
    // unchanged. The write has to land at the target instead.
    EXPECT_TRUE(std::filesystem::is_symlink(file()));
    EXPECT_EQ(read_text(dir / "dotfiles/config.toml"), "theme = \"b\"\n");
}

TEST_F(ConfigFile, write_theme_creates_the_template_first_and_leaves_a_broken_file_alone) {
    // There is no file yet, so this call has to create one before it can change the theme in it.
    ASSERT_TRUE(Config::write_theme("nord", Appearance::Dark));
    auto [config, error, refused] = Config::load();
    EXPECT_FALSE(error);
    EXPECT_EQ(config.theme, "nord");

    // An array that is never closed makes the whole text invalid, so there is no theme line that
    // could be rewritten.
    write_text(file(), "theme = [\n");
    auto written = Config::write_theme("x", Appearance::Dark);
    ASSERT_FALSE(written);
    // The failure passes on the parser's message with its position, so the user learns where the
    // file is broken.
    EXPECT_NE(written.error().alternate().find("line 1"), std::string::npos)
        << written.error().alternate();
    EXPECT_EQ(read_text(file()), "theme = [\n");
}

} // namespace
} // namespace kiv
