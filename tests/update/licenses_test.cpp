// The embedded licence catalogue: decoding (and refusing) catalogues, grouping components into
// projects, the licence text of a reference and the display paragraphs.
#include "licenses/licenses.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

using namespace kiv::licenses;

// Packs the text as a single gzip member, the form decode() takes, so tests can write catalogues
// as plain JSON.
std::vector<unsigned char> gzip(const std::string& text) {
    z_stream s{};
    // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer instead
    // of its own.
    deflateInit2(&s, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // Sized by deflateBound for the whole input, so that one deflate call with Z_FINISH can
    // complete the stream.
    std::vector<unsigned char> out(deflateBound(&s, text.size()) + 32);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    s.avail_in = static_cast<uInt>(text.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    // Cuts the buffer down to the bytes written; spare zeros at the end would count as bytes after
    // the member, which decode() must refuse.
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// One component as JSON. refs is the inside of the licence array, while extra is pasted after it
// and so starts with its own comma; passing an empty extra leaves out the notices field. Nothing
// is escaped.
std::string component(const std::string& name, const std::string& refs,
                      const std::string& extra = R"(, "notices": [])") {
    return R"({"name": ")" + name +
           R"(", "version": "1", "website": "https://w", "source": "https://s",
               "description": "d", "licenses": [)" +
           refs + "]" + extra + "}";
}

// Here components is the inside of an array but licenses is a whole one. The default holds a
// single licence, so 0 is the only valid index.
std::string catalogue(const std::string& components,
                      const std::string& licenses = R"([{"name": "MIT", "text": "MIT text"}])") {
    return R"({"generator": "g", "components": [)" + components + R"(], "licenses": )" + licenses +
           "}\n";
}

TEST(LicenseCatalog, DecodesComponentsAndSkipsUnknownKeys) {
    auto decoded =
        decode(gzip(catalogue(component("zlib", R"({"license": 0, "prefix": "(c) Jean"})",
                                        R"(, "notices": ["n"], "provenance": ["x"])"))));
    ASSERT_TRUE(decoded) << decoded.error().alternate();
    ASSERT_EQ(decoded->components.size(), 1u);
    const Component& c = decoded->components[0];
    EXPECT_EQ(c.name, "zlib");
    // The order is text before, text after, licence index; the missing text after decodes as
    // empty.
    EXPECT_EQ(c.licenses, (std::vector<LicenseReference>{{"(c) Jean", "", 0}}));
    EXPECT_EQ(c.notices, std::vector<std::string>{"n"});
    EXPECT_EQ(decoded->licenses[0].text, "MIT text");
}

TEST(LicenseCatalog, RefusesMalformedCatalogues) {
    // Each catalogue breaks one rule and is paired with a fragment of the expected message.
    // Indexes count from zero, so naming licence 1 when there is one licence is already out of
    // range. The last case has a stray character after the JSON but inside the compressed text.
    const std::pair<std::string, std::string> cases[] = {
        {catalogue(component("a", R"({"license": 0})", "")), "missing field `notices`"},
        {catalogue(R"({"name": "a", "name": "b", "version": "", "website": "", "source": "",
                       "description": "", "licenses": [], "notices": []})"),
         "given twice"},
        {catalogue(component("a", R"({"license": 1})")), "names licence 1 of 1"},
        {catalogue(component("a", R"({"license": -1})")), "unsigned"},
        {R"({"components": []})", "missing field `licenses`"},
        {catalogue("") + "x", "parse error"},
    };
    for (const auto& [text, expected] : cases) {
        auto decoded = decode(gzip(text));
        ASSERT_FALSE(decoded) << text;
        EXPECT_NE(decoded.error().alternate().find(expected), std::string::npos)
            << decoded.error().alternate();
    }
    // A truncated gzip member, and a member followed by other bytes.
    auto bytes = gzip(catalogue(""));
    auto cut = bytes;
    // A gzip member ends with a four-byte length, so this removes only that. All the compressed
    // data is still there, and decode() must nevertheless refuse it.
    cut.resize(cut.size() - 4);
    EXPECT_FALSE(decode(cut));
    bytes.push_back('x');
    EXPECT_FALSE(decode(bytes));
}

TEST(LicenseCatalog, GroupsComponentsOfOneNameWithoutRepeatingReferences) {
    // Components 0 and 2 share the name "lib". Both refer to licence 0 with prefix "p", which is
    // listed once, and component 2 adds "q"; the merged references are p, q in order of first
    // appearance.
    auto decoded = decode(gzip(catalogue(
        component("lib", R"({"license": 0, "prefix": "p"})") + "," +
            component("Lib", R"({"license": 0})") + "," +
            component("lib", R"({"license": 0, "prefix": "p"}, {"license": 0, "prefix": "q"})"),
        R"([{"name": "MIT", "text": "t"}])")));
    ASSERT_TRUE(decoded);
    auto projects = group(*decoded);
    ASSERT_EQ(projects.size(), 2u); // names differing in case stay apart
    // These are positions in the catalogue's component list, so a project can lead back to its
    // components.
    EXPECT_EQ(projects[0].components, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(projects[0].licenses, (std::vector<LicenseReference>{{"p", "", 0}, {"q", "", 0}}));
    EXPECT_EQ(projects[1].components, std::vector<std::size_t>{1});
    EXPECT_TRUE(group(Catalog{}).empty());
}

TEST(LicenseCatalog, ReferenceTextLeavesOutOnlyEmptyParts) {
    Catalog c;
    c.licenses.push_back({"MIT", "body"});
    EXPECT_EQ((LicenseReference{"", "", 0}.text(c)), "body");
    EXPECT_EQ((LicenseReference{"pre", "", 0}.text(c)), "pre\n\nbody");
    // Parts are joined by a blank line and only a truly empty one is dropped: a prefix of two
    // spaces is kept, with its separator.
    EXPECT_EQ((LicenseReference{"  ", "post", 0}.text(c)), "  \n\nbody\n\npost");
}

TEST(LicenseCatalog, ParagraphsSplitAtBlankLinesAndLoseIndentation) {
    // In the first case the two blank lines make one break, the indentation before b and c goes,
    // and so do the spaces and the carriage return after c. Lines holding only spaces or tabs
    // count as blank, so the third case yields nothing.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"a\n  b\n\n\n  c  \r\nd", {"a\nb", "c\nd"}},
        {"", {}},
        {"\n \t\n\n", {}},
        {"one\n", {"one"}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(paragraphs(text), expected) << text;
}

// The catalogue the build embeds decodes, names the libraries the program links and the
// packages it embeds, and every reference names a licence it holds.
TEST(LicenseCatalog, TheEmbeddedCatalogueDecodes) {
    // Checked before the catalogue is used, so a decoding failure is reported with its own
    // message.
    ASSERT_FALSE(catalog_error()) << catalog_error()->alternate();
    const Catalog& c = catalog();
    ASSERT_FALSE(c.components.empty());
    // One linked library and one embedded grammar stand for the two kinds of entry; each flag
    // stays set once its name has been seen.
    bool curl = false, grammar = false;
    for (const Component& component : c.components) {
        curl |= component.name == "curl";
        grammar |= component.name == "tree-sitter-rust";
        EXPECT_FALSE(component.licenses.empty()) << component.name;
        // Each reference must be a valid index into the licences, which the reference's text()
        // relies on to find the body.
        for (const LicenseReference& r : component.licenses)
            EXPECT_LT(r.license, c.licenses.size());
    }
    EXPECT_TRUE(curl);
    EXPECT_TRUE(grammar);
    EXPECT_FALSE(projects().empty());
}

} // namespace
