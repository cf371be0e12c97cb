// Deep and long input through every bundled grammar. An external scanner saves its state into
// the parser's fixed buffer after every external token; a scanner that saves one entry per open
// level must stop at the buffer's end however deep the text goes. Each language is parsed with
// the shapes that grow its own scanner's state at every depth from 1 to 2,000, and with every
// other shape at the depths around the buffer's limits.
#include "syntax/grammar.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace kiv::syntax;

// The external scanners' entry points, for states no text this size reaches.
extern "C" {
#define KIV_SCANNER(lang)                                                                          \
    void* tree_sitter_##lang##_external_scanner_create();                                          \
    void tree_sitter_##lang##_external_scanner_destroy(void*);                                     \
    unsigned tree_sitter_##lang##_external_scanner_serialize(void*, char*);                        \
    void tree_sitter_##lang##_external_scanner_deserialize(void*, const char*, unsigned);
KIV_SCANNER(markdown)
KIV_SCANNER(yaml)
KIV_SCANNER(python)
KIV_SCANNER(ruby)
#undef KIV_SCANNER
}

namespace {

// A text of `depth` repetitions of `unit` between `prefix` and `tail`; in the unit and the tail
// a byte 0x01 stands for as many spaces as the repetition's number (the depth in the tail).
struct Shape {
    std::string_view name;
    std::string_view prefix;
    std::string_view unit;
    std::string_view tail;
    // The languages whose scanner state grows with this shape; the rest meet it at the limits.
    std::vector<LanguageId> grows;
    // The text grows with the square of the depth: only the depths at the limits.
    bool square = false;
};

std::string expand(std::string_view piece, int level) {
    std::string out;
    for (char c : piece) {
        if (c == '\x01')
            out.append(static_cast<std::size_t>(level), ' ');
        else
            out += c;
    }
    return out;
}

std::string text_of(const Shape& s, int depth) {
    std::string out(s.prefix);
    for (int i = 0; i < depth; ++i)
        out += expand(s.unit, i);
    out += expand(s.tail, depth);
    return out;
}

using L = LanguageId;

const std::vector<Shape>& shapes() {
    static const std::vector<Shape> list = {
        {"quotes", "", "> ", "a\n", {L::Markdown}},
        {"bullets", "", "* ", "a\n", {L::Markdown}},
        {"dashes", "", "- ", "a\n", {L::Markdown, L::Yaml}},
        {"numbered", "", "1. ", "a\n", {L::Markdown}},
        {"nested mappings", "", "\x01k:\n", "\x01v\n", {L::Yaml}, true},
        {"emphasis", "", "*a **a ", "\n", {L::Markdown}},
        {"brackets", "x = ", "([{", "\n", {}},
        {"tags", "", "<custom-element>", "\n", {L::Html}},
        {"blocks", "", "\x01if 1:\n", "\x01pass\n", {L::Python}, true},
        // An open string adds one byte before the indentation levels.
        {"blocks then a string", "", "\x01if 1:\n", "\x01f'{x}'\n", {L::Python}, true},
        {"interpolations", "x = ", "\"#{", "\n", {L::Ruby}},
        {"template strings", "x = ", "`${", "\n", {L::JavaScript, L::TypeScript, L::Tsx}},
        {"f-strings", "x = ", "f'{", "\n", {L::Python}},
        {"command substitutions", "x=", "\"$(", "\n", {L::Bash}},
        {"heredoc word", "x = <<", "W", "\nbody\n", {L::Ruby, L::Bash}},
        {"heredocs", "f(", "<<WORDWORDWORD, ", ")\nbody\nWORDWORDWORD\n", {L::Ruby}},
        {"shell heredocs", "cat ", "<<WORDWORDWORD ", "\nbody\nWORDWORDWORD\n", {L::Bash}},
        {"php heredoc word", "<?php\n$x = <<<", "W", "\nbody\n", {L::Php, L::PhpOnly}},
        {"raw string hashes", "let x = ", "#", "\"a\"\n", {L::Swift, L::Rust}},
        {"raw string delimiter", "auto x = R\"", "d", "(a)\n", {L::Cpp}},
        {"dollar quotes", "select $", "t", "$ a\n", {L::Sql}},
    };
    return list;
}

// Every depth to 300, the rest in steps, and every depth around where 1, 2 or 4 bytes per
// level meet a 1,024-byte buffer.
std::vector<int> all_depths() {
    std::vector<int> out;
    for (int d = 1; d <= 300; ++d)
        out.push_back(d);
    for (int d = 301; d <= 2000; d += 37)
        out.push_back(d);
    for (int d = 500; d <= 520; ++d)
        out.push_back(d);
    for (int d = 1015; d <= 1030; ++d)
        out.push_back(d);
    out.push_back(2000);
    return out;
}

std::vector<int> limit_depths() {
    return {1, 2, 3, 100, 252, 253, 254, 255, 256, 257, 300, 509, 510, 511, 512, 513, 1000, 2000};
}

struct TreeDeleter {
    void operator()(TSTree* t) const { ts_tree_delete(t); }
};
struct ParserDeleter {
    void operator()(TSParser* p) const { ts_parser_delete(p); }
};

std::vector<LanguageId> bundled() {
    std::vector<LanguageId> out;
    for (int id = 0; id < LANGUAGE_ID_COUNT; ++id)
        if (grammar_language(static_cast<LanguageId>(id)))
            out.push_back(static_cast<LanguageId>(id));
    return out;
}

class Nesting : public ::testing::TestWithParam<LanguageId> {};

TEST_P(Nesting, every_shape_parses_at_every_depth) {
    const LanguageId id = GetParam();
    std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
    ASSERT_TRUE(ts_parser_set_language(parser.get(), grammar_language(id)));
    for (const Shape& shape : shapes()) {
        bool grows = std::find(shape.grows.begin(), shape.grows.end(), id) != shape.grows.end();
        std::vector<int> depths = grows && !shape.square ? all_depths() : limit_depths();
        if (shape.square && !grows)
            depths = {1, 255, 512};
        for (int depth : depths) {
            std::string text = text_of(shape, depth);
            std::unique_ptr<TSTree, TreeDeleter> tree(ts_parser_parse_string(
                parser.get(), nullptr, text.data(), static_cast<std::uint32_t>(text.size())));
            ASSERT_TRUE(tree) << shape.name << " at depth " << depth;
            ASSERT_LE(ts_node_end_byte(ts_tree_root_node(tree.get())), text.size())
                << shape.name << " at depth " << depth;
        }
    }
}

// The parser's buffer for a saved state.
constexpr std::size_t STATE_BUFFER = 1024;

struct Scanner {
    const char* name;
    void* (*create)();
    void (*destroy)(void*);
    unsigned (*serialize)(void*, char*);
    void (*deserialize)(void*, const char*, unsigned);
    // A state with more levels than the buffer holds, in the scanner's own format.
    std::string state;
};

std::string bytes(std::size_t count, char value) {
    return std::string(count, value);
}

// Ruby: no literals, then heredocs of these word lengths.
std::string ruby_heredocs(std::initializer_list<std::size_t> words) {
    std::string out = {'\0', char(words.size())};
    for (std::size_t w : words)
        out += std::string{'\0', '\1', '\0', char(w)} + bytes(w, 'W');
    return out;
}

TEST(ScannerState, a_saved_state_stays_within_the_parsers_buffer) {
#define KIV_ENTRY(lang)                                                                            \
#lang, tree_sitter_##lang##_external_scanner_create,                                           \
        tree_sitter_##lang##_external_scanner_destroy,                                             \
        tree_sitter_##lang##_external_scanner_serialize,                                           \
        tree_sitter_##lang##_external_scanner_deserialize
    const Scanner scanners[] = {
        // Five header bytes, then 4 bytes per open block.
        {KIV_ENTRY(markdown), bytes(5, '\0') + bytes(300 * 4, '\0')},
        // Ten header bytes, then 4 bytes per indentation level.
        {KIV_ENTRY(yaml), bytes(10, '\0') + bytes(300 * 4, '\1')},
        // One open string (an odd start), then 2 bytes per indentation level.
        {KIV_ENTRY(python), std::string{'\0', '\1', '"'} + bytes(600 * 2, '\1')},
        // Heredocs whose last one ends one byte past the buffer as the check counted it.
        {KIV_ENTRY(ruby), ruby_heredocs({250, 250, 250, 250, 3})},
    };
#undef KIV_ENTRY
    for (const Scanner& s : scanners) {
        SCOPED_TRACE(s.name);
        void* payload = s.create();
        s.deserialize(payload, s.state.data(), static_cast<unsigned>(s.state.size()));
        std::string buffer = bytes(STATE_BUFFER + 64, '\x5a');
        const unsigned length = s.serialize(payload, buffer.data());
        EXPECT_LE(length, STATE_BUFFER);
        EXPECT_EQ(buffer.substr(STATE_BUFFER), bytes(64, '\x5a')) << "written past the buffer";
        // What was saved reads back and saves again the same (a dropped state is the empty one).
        if (length > 0 && length <= STATE_BUFFER) {
            s.deserialize(payload, buffer.data(), length);
            std::string again = bytes(STATE_BUFFER + 64, '\x5a');
            EXPECT_EQ(s.serialize(payload, again.data()), length);
            EXPECT_EQ(again.substr(0, length), buffer.substr(0, length));
        }
        s.destroy(payload);
    }
}

INSTANTIATE_TEST_SUITE_P(Bundled, Nesting, ::testing::ValuesIn(bundled()),
                         [](const ::testing::TestParamInfo<LanguageId>& info) {
                             return std::string(variant_name(info.param));
                         });

} // namespace
