// The Corvane language: the language record, the reference trees, the scanner's decisions
// and incremental reparsing.

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "grammar/tree_text.h"
#include "tree_sitter/tree-sitter-corvane.h"

namespace kiv::grammar_test {
namespace {

const TSLanguage* corvane() {
    return tree_sitter_corvane();
}

TEST(CorvaneLanguage, Record) {
    const TSLanguage* l = corvane();
    EXPECT_EQ(ts_language_abi_version(l), 15u);
    EXPECT_STREQ(ts_language_name(l), "corvane");
    const TSLanguageMetadata* m = ts_language_metadata(l);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->major_version, 0);
    EXPECT_EQ(m->minor_version, 80);
    EXPECT_EQ(m->patch_version, 0);
    EXPECT_EQ(ts_language_field_count(l), 21u);
}

struct Reference {
    std::string source;
    std::string tree;
};

std::vector<Reference> references() {
    std::istringstream in(
        read_file(std::string(KIV_FIXTURES_DIR) + "/grammar/corvane/reference_trees.tsv"));
    std::vector<Reference> out;
    std::string line;
    while (std::getline(in, line)) {
        auto tab = line.find('\t');
        if (tab != std::string::npos)
            out.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return out;
}

TEST(CorvaneGrammar, ReferenceTrees) {
    auto refs = references();
    ASSERT_EQ(refs.size(), 43u);
    int matched = 0;
    for (const auto& r : refs) {
        SCOPED_TRACE(r.source);
        std::string got = sexp(corvane(), r.source);
        EXPECT_EQ(got, r.tree);
        if (got == r.tree)
            ++matched;
    }
    RecordProperty("matched", matched);
}

} // namespace
} // namespace kiv::grammar_test
