/*
 * Tests how a theme comes into being, from a single hex colour up to the list a user can choose
 * from. TOML text is laid over one of two built-in palettes, and the loading tests then look for
 * that text among built-ins, a user folder, embedded files and plain paths. Embedded files are
 * played by an in-memory table and the user folder by a temporary directory, so each source can
 * hold broken or clashing entries. Failures are checked by their message, because that text is
 * what users see.
 */
#include "config/theme.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

namespace kiv::theme {
namespace {

namespace fs = std::filesystem;

// Embedded files held in memory, listed in insertion order like the asset table.
class MemoryFiles final : public EmbeddedFiles {
public:
    MemoryFiles(std::vector<std::pair<std::string, std::string>> files)
        : files_(std::move(files)) {}
    // The names come out unsorted, so a test that expects a sorted listing shows that the caller
    // did the sorting.
    std::vector<std::string> names() const override {
        std::vector<std::string> out;
        for (const auto& [name, text] : files_)
            out.push_back(name);
        return out;
    }
    // The path must match in full, including the "themes/" prefix. The first of two equal names
    // would win, and nullopt means there is no such file.
    std::optional<std::string> read(std::string_view path) const override {
        for (const auto& [name, text] : files_)
            if (name == path)
                return text;
        return std::nullopt;
    }

private:
    std::vector<std::pair<std::string, std::string>> files_;
};

// For tests in which no embedded file may supply the answer.
const MemoryFiles kNoFiles({});

// Owns a fresh directory and deletes it with its contents at the end of the test. Each instance
// has its own, so tests do not see each other's files.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the chosen name over the X characters, so it needs a modifiable buffer
        // and not a literal.
        std::string pattern = (fs::temp_directory_path() / "kiv-theme-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    // Binary mode keeps the bytes exactly as given, which the tests with invalid UTF-8 depend on.
    // The temporary stream is closed before the function returns.
    void write(const std::string& name, std::string_view text) const {
        std::ofstream(path_ / name, std::ios::binary) << text;
    }

private:
    fs::path path_;
};

// The tolerance suits expected values written with four decimals. Hue is compared as a plain
// number, so 0 and 1 would count as different although they are the same colour.
void expect_near(const Hsla& got, const Hsla& want) {
    EXPECT_NEAR(got.h, want.h, 1e-4);
    EXPECT_NEAR(got.s, want.s, 1e-4);
    EXPECT_NEAR(got.l, want.l, 1e-4);
    EXPECT_NEAR(got.a, want.a, 1e-4);
}

// Surrounding whitespace goes first, then the leading '#' signs, even two of them. Three digits
// are doubled, so fa0 becomes ffaa00, and an eight-digit form ending in ff equals the opaque
// colour.
TEST(ParseHex, accepts_every_spelling_of_one_colour) {
    const auto reference = parse_hex("#ffaa00");
    ASSERT_TRUE(reference);
    for (const char* text : {"#fa0", "fa0", "  ##FFAA00 ", "#ffaa00ff", "\t#FfAa00\n"})
        EXPECT_EQ(parse_hex(text), reference) << text;
}

// After trimming, only 3, 6 or 8 hex digits are taken, so 5, 7 and 9 fail, as does nothing at all.
// A space after the '#' is not trimmed, and a sign is not a digit.
TEST(ParseHex, rejects_other_lengths_and_digits) {
    for (const char* text :
         {"#fa00a", "#", "", "   ", "#ggg", "#ffaa00f", "#ffaa00ff0", "+fa0", "#f a", "# fa0"})
        EXPECT_FALSE(parse_hex(text)) << text;
}

// For #282c33 the channels are 40, 44 and 51. Lightness is (51 + 40) / 510 = 0.1784, saturation 11
// / 91 = 0.1209, and with blue the largest the hue is (4 + (40 - 44) / 11) / 6 = 0.6061. Greys
// have hue and saturation 0.
TEST(ParseHex, converts_to_hsla_testing_red_then_green) {
    const struct {
        const char* text;
        Hsla want;
    } cases[] = {
        {"#ff0000", {0, 1, 0.5f, 1}},
        {"#00ff00", {1.0f / 3, 1, 0.5f, 1}},
        {"#0000ff", {2.0f / 3, 1, 0.5f, 1}},
        {"#ff00ff", {5.0f / 6, 1, 0.5f, 1}}, // a negative remainder wraps around
        {"#ffffff", {0, 0, 1, 1}},
        {"#000000", {0, 0, 0, 1}},
        {"#80808080", {0, 0, 128.0f / 255, 128.0f / 255}},
        {"#282c33", {0.6061f, 0.1209f, 0.1784f, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        expect_near(*parse_hex(c.text), c.want);
    }
}

TEST(Builtin, palettes_hold_their_tables) {
    const Theme dark = one_dark();
    EXPECT_EQ(dark.name, "One Dark");
    EXPECT_EQ(dark.appearance, Appearance::Dark);
    EXPECT_EQ(dark.syntax.size(), 44u);
    EXPECT_EQ(dark.background, *parse_hex("#282c33"));
    // The selection is an opaque hex colour with its alpha replaced afterwards, so the hue stays
    // that of #74ade8.
    EXPECT_EQ(dark.editor_selection, parse_hex("#74ade8")->with_alpha(0.24f));
    EXPECT_EQ(dark.scrollbar_thumb_hover, (Hsla{0.61f, 0.09f, 0.62f, 0.55f}));
    EXPECT_EQ(dark.syntax.at("title"), (SyntaxStyle{*parse_hex("#d07277"), 700}));
    EXPECT_EQ(dark.syntax.at("emphasis").style, FontStyle::Italic);

    const Theme light = one_light();
    EXPECT_EQ(light.name, "One Light");
    EXPECT_EQ(light.appearance, Appearance::Light);
    EXPECT_EQ(light.syntax.size(), 44u);
    EXPECT_EQ(light.text, *parse_hex("#383a41"));
    EXPECT_EQ(light.scrollbar_thumb, (Hsla{0, 0, 0.30f, 0.25f}));
    // The keys belong to the type and not to a palette, so a dark and a light theme file accept
    // the same 49 names.
    EXPECT_EQ(Theme::color_keys().size(), 49u);
}

// Three fixed spellings per theme are known, without ignoring case or accepting a mere prefix.
// Other names give an empty result, which lets a caller go on searching.
TEST(Builtin, names_match_exactly) {
    for (const char* name : {"one-dark", "one_dark", "onedark"})
        EXPECT_EQ(Theme::builtin(name)->name, "One Dark") << name;
    for (const char* name : {"one-light", "one_light", "onelight"})
        EXPECT_EQ(Theme::builtin(name)->name, "One Light") << name;
    for (const char* name : {"One-Dark", "one dark", "", "one-darker"})
        EXPECT_FALSE(Theme::builtin(name)) << name;
}

// The appearance selects the base palette and the name is then laid over it, so two lines of text
// make a complete light theme.
TEST(FromToml, name_and_light_appearance_give_the_light_palette) {
    auto theme = Theme::from_toml("name = \"Paper\"\nappearance = \"light\"\n");
    ASSERT_TRUE(theme) << theme.error().alternate();
    Theme expected = one_light();
    expected.name = "Paper";
    EXPECT_EQ(theme->name, "Paper");
    EXPECT_EQ(theme->background, expected.background);
    EXPECT_EQ(theme->syntax, expected.syntax);
    EXPECT_EQ(theme->appearance, Appearance::Light);
}

// Without an appearance the dark palette is the base, so empty text is a valid theme equal in name
// to One Dark.
TEST(FromToml, missing_name_keeps_the_base_name) {
    EXPECT_EQ(Theme::from_toml("")->name, "One Dark");
    EXPECT_EQ(Theme::from_toml("appearance = \"dark\"")->name, "One Dark");
    EXPECT_EQ(Theme::from_toml("appearance = \"light\"")->name, "One Light");
}

// Dashes become underscores before the lookup, and the unknown-key message shows the key in that
// form. A bad colour is reported with the key as the file spells it.
TEST(FromToml, colour_keys_take_dashes_but_not_other_case) {
    auto theme = Theme::from_toml("[colors]\ntext-muted = \"#123456\"\n");
    ASSERT_TRUE(theme);
    EXPECT_EQ(theme->text_muted, *parse_hex("#123456"));
    EXPECT_EQ(theme->text, one_dark().text);

    auto unknown = Theme::from_toml("[colors]\nText-Muted = \"#123456\"\n");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().alternate(), "unknown theme color key `Text_Muted`");

    auto bad = Theme::from_toml("[colors]\nborder-focused = \"blue\"\n");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().alternate(), "bad color for `border-focused`: blue");
}

// The colours are applied before the styles, so the fallback is the file's own text colour #101010
// and not that of the base. A table replaces the whole entry: keyword gives only a weight and
// loses its base colour.
TEST(FromToml, syntax_tables_fall_back_to_the_text_colour) {
    auto theme = Theme::from_toml(R"(
[colors]
text = "#101010"
[syntax]
keyword = { weight = "bold" }
string = { color = "nope", italic = true }
type = { color = "#abcdef", weight = "Bold" }
"comment.doc" = "#222"
)");
    ASSERT_TRUE(theme) << theme.error().alternate();
    const Hsla text = *parse_hex("#101010");
    EXPECT_EQ(theme->syntax.at("keyword"), (SyntaxStyle{text, 700, FontStyle::Normal}));
    // Inside a table an unreadable colour is forgiven and becomes the text colour. The same word
    // given as a plain string is an error, as the end of this test shows.
    EXPECT_EQ(theme->syntax.at("string"), (SyntaxStyle{text, 400, FontStyle::Italic}));
    // The weight is matched exactly, so "Bold" with a capital counts as no weight and leaves 400.
    EXPECT_EQ(theme->syntax.at("type"), (SyntaxStyle{*parse_hex("#abcdef"), 400}));
    EXPECT_EQ(theme->syntax.at("comment.doc"), (SyntaxStyle{*parse_hex("#222222"), 400}));
    // A capture the file does not mention keeps its style from the base palette.
    EXPECT_EQ(theme->syntax.at("number"), one_dark().syntax.at("number"));

    auto bad = Theme::from_toml("[syntax]\nstring = \"nope\"\n");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().alternate(), "bad color nope");
}

TEST(FromToml, reader_errors_name_the_problem_and_its_place) {
    const struct {
        const char* text;
        const char* contains;
    } cases[] = {
        {"[syntax]\nstring = 3\n", "data did not match any variant of untagged enum SyntaxValue"},
        {"[syntax]\nstring = { color = 3 }\n",
         "data did not match any variant of untagged enum SyntaxValue"},
        {"name = 3\n", "line 1"},
        {"appearance = \"Dark\"\n", "unknown variant `Dark`"},
        {"[colors]\ntext = 1\n", "line 2"},
        {"name = \"x\"\nname = \"y\"\n", "line 2"},
        {"colors = [1]\n", "`colors`"},
        {"[syntax\n", "line 1"},
    };
    for (const auto& c : cases) {
        auto theme = Theme::from_toml(c.text);
        ASSERT_FALSE(theme) << c.text;
        EXPECT_NE(theme.error().alternate().find(c.contains), std::string::npos)
            << c.text << " -> " << theme.error().alternate();
    }
}

// A downloaded theme's key or colour of any length is quoted cut in its error, which is shown and
// logged.
TEST(FromToml, errors_quote_a_long_key_or_colour_cut) {
    // One MiB, far beyond the 200 bytes a message may take. The three cases cover the separate
    // messages for a colour, a key and a syntax colour.
    const std::string huge(std::size_t{1} << 20, 'z');
    const struct {
        const char* name;
        std::string text;
        const char* contains;
    } cases[] = {
        {"colour", "[colors]\ntext = \"" + huge + "\"\n", "bad color for `text`: zzz"},
        {"key", "[colors]\n" + huge + " = \"#123456\"\n", "unknown theme color key `zzz"},
        {"syntax colour", "[syntax]\nstring = \"" + huge + "\"\n", "bad color zzz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto theme = Theme::from_toml(c.text);
        ASSERT_FALSE(theme);
        const std::string message = theme.error().alternate();
        // The test's own output is cut as well, so a failure does not print a megabyte.
        EXPECT_LT(message.size(), 200u) << message.substr(0, 300);
        EXPECT_NE(message.find(c.contains), std::string::npos) << message.substr(0, 300);
    }
}

// The name has 50,001 parts. It is tried as a dotted key and as a table header, since either can
// nest tables, and both must end in an ordinary error rather than exhaust the stack.
TEST(FromToml, refuses_a_theme_nested_deeper_than_the_reader_takes) {
    std::string key = "k";
    for (int i = 0; i < 50'000; ++i)
        key += ".k";
    for (const std::string& text : {key + " = 1\n", "name = \"x\"\n[" + key + "]\n"}) {
        auto theme = Theme::from_toml(text);
        ASSERT_FALSE(theme);
        EXPECT_NE(theme.error().alternate().find("nested more than 128 levels deep"),
                  std::string::npos)
            << theme.error().alternate().substr(0, 200);
    }
}

// Unknown keys are tolerated at the top level, whatever their type, though an unknown key inside
// [colors] is an error.
TEST(FromToml, ignores_other_top_level_keys) {
    auto theme = Theme::from_toml("author = 5\n[extra]\nx = 1\n");
    ASSERT_TRUE(theme) << theme.error().alternate();
}

// The last part of the name is dropped until an entry matches, so "string.special.key" stops at
// "string.special" and does not go on to "string". A name that starts with a dot shortens to
// nothing and finds no style.
TEST(SyntaxStyle, falls_back_at_each_dot) {
    const Theme theme = one_dark();
    EXPECT_EQ(theme.syntax_style("variable.parameter"), theme.syntax.at("variable"));
    EXPECT_EQ(theme.syntax_style("string.special.key"), theme.syntax.at("string.special"));
    EXPECT_EQ(theme.syntax_style("function.method.call"), theme.syntax.at("function"));
    EXPECT_EQ(theme.syntax_style("comment.doc"), theme.syntax.at("comment.doc"));
    EXPECT_FALSE(theme.syntax_style("unknown"));
    EXPECT_FALSE(theme.syntax_style(".string"));
    EXPECT_FALSE(theme.syntax_style(""));
}

// Each id exists in more than one place or in just one, so the name that comes back tells which
// source answered.
TEST(Load, resolves_in_order_builtin_user_embedded_path) {
    TempDir dir;
    // This file shares its id with a built-in theme, which is asked first and hides it.
    dir.write("one_dark.toml", "name = \"Mine\"\n");
    dir.write("nord.toml", "name = \"My Nord\"\n");
    dir.write("broken.toml", "name = \n");
    const MemoryFiles embedded({{"themes/nord.toml", "name = \"Nord\"\n"},
                                {"themes/broken.toml", "name = \"Fine\"\n"},
                                {"themes/latin1.toml", "name = \"\xe9\"\n"},
                                {"themes/paper.toml", "name = \"Paper\"\n"}});

    EXPECT_EQ(Theme::load("one_dark", dir.path(), embedded)->name, "One Dark");
    EXPECT_EQ(Theme::load("nord", dir.path(), embedded)->name, "My Nord");
    EXPECT_EQ(Theme::load("nord", std::nullopt, embedded)->name, "Nord");
    EXPECT_EQ(Theme::load("paper", dir.path(), embedded)->name, "Paper");
    // A user file that does not read is the answer: the embedded one is not tried.
    EXPECT_FALSE(Theme::load("broken", dir.path(), embedded));

    // A full path is tried after the named sources, so it works with no user folder and no
    // embedded files.
    const auto absolute = (dir.path() / "nord.toml").string();
    EXPECT_EQ(Theme::load(absolute, std::nullopt, kNoFiles)->name, "My Nord");

    // An embedded file that is not valid UTF-8 counts as absent, so the search runs to its end and
    // reports an unknown theme.
    auto unknown = Theme::load("latin1", dir.path(), embedded);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().alternate(), "unknown theme `latin1`");
    EXPECT_EQ(Theme::load("zzz", std::nullopt, kNoFiles).error().alternate(),
              "unknown theme `zzz`");
}

// The byte 0xff cannot occur in UTF-8. Unlike an embedded file with bad bytes, a user file stops
// the search and its own reading error is returned.
TEST(Load, reports_an_unreadable_user_file) {
    TempDir dir;
    dir.write("bad.toml", "name = \"\xff\"\n");
    auto theme = Theme::load("bad", dir.path(), kNoFiles);
    ASSERT_FALSE(theme);
    EXPECT_EQ(theme.error().alternate(), "stream did not contain valid UTF-8");
}

// The caller gets a usable theme in either case; the error is set only when One Dark stands in for
// the one asked for.
TEST(Load, a_failed_theme_falls_back_and_keeps_the_reason) {
    TempDir dir;
    dir.write("mine.toml", "[colors]\ntext = \"red\"\n");
    auto resolved = load_or_fallback("mine", dir.path(), kNoFiles);
    ASSERT_TRUE(resolved.theme);
    EXPECT_EQ(resolved.theme->name, "One Dark");
    ASSERT_TRUE(resolved.error);
    EXPECT_EQ(resolved.error->alternate(), "bad color for `text`: red");

    auto fine = load_or_fallback("one-light", dir.path(), kNoFiles);
    EXPECT_EQ(fine.theme->name, "One Light");
    EXPECT_FALSE(fine.error);
}

// The result has three blocks: built-ins, embedded, user. The last two are each sorted by
// lower-cased name, which puts "Alpha" before "zeta". A file that sets no name is listed under its
// id, not under the name of its base palette.
TEST(Available, lists_builtins_embedded_then_user_themes) {
    TempDir dir;
    dir.write("one_dark.toml", "name = \"Mine\"\nappearance = \"light\"\n");
    dir.write("nord.toml", "name = \"a nord of my own\"\n");
    dir.write("plain.toml", "");
    // Skipped, as the name has nothing before the extension. The next three are left out too: the
    // extension must be lower-case ".toml" and the text must parse.
    dir.write(".toml", "name = \"hidden\"\n");
    dir.write("upper.TOML", "name = \"upper\"\n");
    dir.write("broken.toml", "name = [\n");
    dir.write("notes.txt", "name = \"notes\"\n");
    const MemoryFiles embedded({{"themes/zeta.toml", "name = \"zeta\"\n"},
                                {"themes/nord.toml", "name = \"Nord\"\n"},
                                {"themes/alpha.toml", "name = \"Alpha\"\nappearance = \"light\"\n"},
                                {"themes/unnamed.toml", ""},
                                {"themes/bad.toml", "name = 1\n"},
                                {"icons/x.svg", "<svg/>"},
                                {"themes/x.json", "{}"}});

    const std::vector<ThemeEntry> want = {
        {"one-dark", "One Dark", Appearance::Dark}, {"one-light", "One Light", Appearance::Light},
        {"alpha", "Alpha", Appearance::Light},      {"unnamed", "unnamed", Appearance::Dark},
        {"zeta", "zeta", Appearance::Dark},         {"nord", "a nord of my own", Appearance::Dark},
        {"one_dark", "Mine", Appearance::Light},    {"plain", "plain", Appearance::Dark},
    };
    EXPECT_EQ(Theme::available(dir.path(), embedded), want);

    // Without a user folder the embedded Nord returns to its own block, between "Alpha" and
    // "unnamed". A folder that does not exist gives the same list and no error.
    const auto without_user = Theme::available(std::nullopt, embedded);
    ASSERT_EQ(without_user.size(), 6u);
    EXPECT_EQ(without_user[3].id, "nord");
    EXPECT_EQ(Theme::available(dir.path() / "missing", embedded), without_user);
}

// The names are sorted, although b.toml is written first. Reading needs the prefix, and a path
// that climbs out of the folder with ".." gives nothing, as does a file that is not there.
TEST(DirectoryFiles, serves_one_flat_folder) {
    TempDir dir;
    dir.write("b.toml", "b");
    dir.write("a.toml", "a");
    const DirectoryFiles files(dir.path(), "themes/");
    EXPECT_EQ(files.names(), (std::vector<std::string>{"themes/a.toml", "themes/b.toml"}));
    EXPECT_EQ(files.read("themes/a.toml"), "a");
    EXPECT_FALSE(files.read("themes/../a.toml"));
    EXPECT_FALSE(files.read("icons/a.toml"));
    EXPECT_FALSE(files.read("themes/c.toml"));
}

} // namespace
} // namespace kiv::theme
