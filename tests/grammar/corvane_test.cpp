// The Corvane language: the language record, the reference trees, the scanner's decisions
// and incremental reparsing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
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

// Pins the identity of the generated parser: ABI 15, version 0.80.0 and 21 fields. Regenerating it
// with another generator setting or a changed set of fields has to be matched here.
TEST(CorvaneLanguage, Record) {
    const TSLanguage* l = corvane();
    EXPECT_EQ(ts_language_abi_version(l), 15u);
    EXPECT_STREQ(ts_language_name(l), "corvane");
    const TSLanguageMetadata* m = ts_language_metadata(l);
    // Stops the test on null, because the lines below read through the pointer.
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->major_version, 0);
    EXPECT_EQ(m->minor_version, 80);
    EXPECT_EQ(m->patch_version, 0);
    EXPECT_EQ(ts_language_field_count(l), 21u);
}

// Every node kind other parts of the program rely on exists, visible and named.
TEST(CorvaneLanguage, NodeKinds) {
    const char* named[] = {"program",
                           "method",
                           "class",
                           "module",
                           "enum",
                           "type_alias",
                           "export_method",
                           "visibility_directive",
                           "alias",
                           "alias_method",
                           "property_declaration",
                           "getter_declaration",
                           "setter_declaration",
                           "class_variable_assignment",
                           "require",
                           "method_name",
                           "setter_name",
                           "operator_name",
                           "self_method_name",
                           "accessor_name",
                           "parameters",
                           "bare_parameters",
                           "typed_parameter",
                           "ivar_parameter",
                           "splat_parameter",
                           "double_splat_parameter",
                           "block_parameter",
                           "keyword_separator",
                           "block_parameters",
                           "destructured_parameter",
                           "type_annotation",
                           "return_type",
                           "type_name",
                           "qualified_type_name",
                           "type_arguments",
                           "type_shape",
                           "type_shape_field",
                           "type_tuple",
                           "block_type",
                           "type_literal",
                           "command_call",
                           "command_arguments",
                           "modifier",
                           "assignment",
                           "typed_assignment",
                           "destructuring_assignment",
                           "compound_assignment",
                           "destructured_target",
                           "splat_target",
                           "parenthesized_target",
                           "return",
                           "break",
                           "next",
                           "raise",
                           "yield",
                           "if",
                           "elsif",
                           "else",
                           "case",
                           "when",
                           "while",
                           "for",
                           "begin",
                           "rescue",
                           "ensure",
                           "rescue_modifier",
                           "binary",
                           "unary",
                           "ternary",
                           "beginless_range",
                           "endless_range",
                           "scope_resolution",
                           "scoped_constant",
                           "call",
                           "computed_call",
                           "member_access",
                           "subscript",
                           "parenthesized",
                           "block",
                           "argument_list",
                           "keyword_argument",
                           "splat_argument",
                           "double_splat_argument",
                           "array",
                           "hash",
                           "hash_entry",
                           "string",
                           "interpolation",
                           "symbol",
                           "nil",
                           "self",
                           "directive_comment",
                           "class_body",
                           "module_body",
                           "enum_member",
                           "identifier",
                           "constant",
                           "integer",
                           "float",
                           "string_content",
                           "escape_sequence",
                           "quoted_symbol",
                           "instance_variable",
                           "class_variable",
                           "true",
                           "false",
                           "retry",
                           "comment",
                           "block_comment",
                           "regex"};
    for (const char* name : named) {
        SCOPED_TRACE(name);
        // The last argument asks for the named symbol, and the result is 0 when there is none. The
        // test stops there, as 0 is itself the end-of-input symbol and its type would say nothing
        // about the missing name.
        TSSymbol s = ts_language_symbol_for_name(corvane(), name, strlen(name), true);
        ASSERT_NE(s, 0);
        // A regular symbol is both visible and named, so this turns down hidden helper rules and
        // supertypes that merely share the name.
        EXPECT_EQ(ts_language_symbol_type(corvane(), s), TSSymbolTypeRegular);
    }
    // Literal tokens, looked up with the named flag off. "module", "alias", "rescue", "if" and
    // "while" are in both lists: the keyword and the node built around it are separate symbols
    // with the same text, and the flag selects between them.
    const char* anonymous[] = {
        "->",  "module", "public", "protected", "alias", "rescue", "*",  "/",
        "if",  "while",  "[",      "(",         "?",     "!",      "#{", "[]",
        "[]=", "//=",    "&.",     "=>",        "<=>",   "===",    "::"};
    for (const char* name : anonymous) {
        SCOPED_TRACE(name);
        EXPECT_NE(ts_language_symbol_for_name(corvane(), name, strlen(name), false), 0);
    }
}

// One line of the fixture: the Corvane source and the tree text that sexp() must give for it.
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
        // The first tab divides source from tree, so a source in the fixture can hold neither a
        // tab nor a line break. Lines without a tab, such as blank ones, are passed over without
        // an error, which is why the caller checks the number of entries.
        auto tab = line.find('\t');
        if (tab != std::string::npos)
            out.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return out;
}

TEST(CorvaneGrammar, ReferenceTrees) {
    auto refs = references();
    // An exact count, so that a shortened or badly separated fixture fails instead of quietly
    // comparing fewer trees. Adding a reference line means raising it.
    ASSERT_EQ(refs.size(), 43u);
    // Goes into the test report as a property for tracking; the comparisons above it in the loop
    // decide the result.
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

TEST(CorvaneGrammar, SampleProgramsParseWithoutErrors) {
    namespace fs = std::filesystem;
    // Counted because a loop over an empty directory would pass without having parsed anything.
    // The directory listing has no fixed order, so each file is checked on its own.
    int count = 0;
    for (const auto& e :
         fs::directory_iterator(fs::path(KIV_FIXTURES_DIR) / "grammar/corvane/programs")) {
        SCOPED_TRACE(e.path().string());
        std::string src = read_file(e.path().string());
        EXPECT_FALSE(has_error(corvane(), src)) << sexp(corvane(), src);
        ++count;
    }
    EXPECT_GE(count, 2);
}

// A source and its full expected tree, shared by the two table tests below through expect_trees.
// Field names such as "body:" are part of the text, so a renamed field shows up here as well.
struct Case {
    const char* source;
    const char* tree;
};

void expect_trees(const std::vector<Case>& cases) {
    // Each mismatch is recorded with its source and the loop goes on, so one run shows every case
    // that changed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(sexp(corvane(), c.source), c.tree);
    }
}

TEST(CorvaneGrammar, Tokens) {
    expect_trees({
        {"x = 1_000", "(program (assignment (identifier) (integer)))"},
        {"x = 1__2", "(program (assignment (identifier) (integer)) (identifier))"},
        {"x = 0x1_f; y = 0b1_0; z = 0o17; w = 0D10",
         "(program (assignment (identifier) (integer)) (assignment (identifier) (integer)) "
         "(assignment (identifier) (integer)) (assignment (identifier) (integer)))"},
        {"x = 0o19", "(program (assignment (identifier) (integer)) (integer))"},
        {"x = 0x", "(program (assignment (identifier) (integer)) (identifier))"},
        {"x = 1.5; y = 1e10; z = 1.5e-3; w = 1_000.5; v = 1.5E+3",
         "(program (assignment (identifier) (float)) (assignment (identifier) (float)) "
         "(assignment (identifier) (float)) (assignment (identifier) (float)) "
         "(assignment (identifier) (float)))"},
        {"x = 1.e5", "(program (assignment (identifier) (member_access (integer) (identifier))))"},
        {"x = 5.0e", "(program (assignment (identifier) (float)) (identifier))"},
        {"x = caf\xc3\xa9; y = \xe2\x84\xb5; z = \xc3\x9cnter; w = __END__",
         "(program (assignment (identifier) (identifier)) (assignment (identifier) (identifier)) "
         "(assignment (identifier) (constant)) (assignment (identifier) (identifier)))"},
        {"s = :foo?; t = :Foo; u = :1a",
         "(program (assignment (identifier) (symbol)) (assignment (identifier) (symbol)) "
         "(assignment (identifier) (symbol)))"},
        {"s = :<=>; t = :[]=",
         "(program (assignment (identifier) (symbol)) (assignment (identifier) (symbol)))"},
        {"s = :\"a b\"", "(program (assignment (identifier) (quoted_symbol)))"},
        {"x = \"a # b #{c} \\u{41}\"",
         "(program (assignment (identifier) (string (string_content) (string_content) "
         "(string_content) (interpolation body: (identifier)) (string_content) "
         "(escape_sequence) (string_content))))"},
        {"x = 'a\\'b\\\\c\\d'",
         "(program (assignment (identifier) (string (string_content) (escape_sequence) "
         "(string_content) (escape_sequence) (string_content) (string_content))))"},
        {"x = 1 # note #{y}", "(program (assignment (identifier) (integer)) (comment))"},
        // Scanner-only keywords stay names elsewhere.
        {"public = 1; alias(x)",
         "(program (assignment (identifier) (integer)) (call method: (identifier) "
         "(argument_list (identifier))))"},
        {"module = 2", "(program (assignment (identifier) (integer)))"},
    });
}

// Pairs of sources that differ in little but blanks show what the scanner looks at. "puts /ab/"
// passes a regex, while "puts / 2" and "a/b" divide; "puts *args" spreads, while "a * b"
// multiplies. Words such as public are judged by what follows: before def inside a class it
// introduces a method, before a plain name it is an ordinary command call. An endless range ends
// at a closing bracket, or at the ";" after a for header.
TEST(CorvaneGrammar, ScannerDecisions) {
    expect_trees({
        // Suffixes belong to a name only when they touch it.
        {"x?(1)", "(program (call method: (method_name (identifier)) (argument_list (integer))))"},
        {"x != y", "(program (binary (identifier) (identifier)))"},
        {"a ? b : c", "(program (ternary (identifier) (identifier) (identifier)))"},
        {"x = nil?", "(program (assignment (identifier) (method_name)))"},
        // Commands after a name and a blank.
        {"puts :a", "(program (command_call method: (identifier) arguments: (command_arguments "
                    "(symbol))))"},
        {"puts *args", "(program (command_call method: (identifier) arguments: "
                       "(command_arguments (splat_argument (identifier)))))"},
        {"x = a * b", "(program (assignment (identifier) (binary (identifier) (identifier))))"},
        {"puts ..5", "(program (command_call method: (identifier) arguments: (command_arguments "
                     "(beginless_range (integer)))))"},
        {"puts if: 1", "(program (command_call method: (identifier) arguments: "
                       "(command_arguments (keyword_argument key: (identifier) value: "
                       "(integer)))))"},
        {"puts /ab/", "(program (command_call method: (identifier) arguments: "
                      "(command_arguments (regex))))"},
        {"puts / 2", "(program (binary (identifier) (integer)))"},
        {"x = a/b", "(program (assignment (identifier) (binary (identifier) (identifier))))"},
        {"r = /a[/]b/i", "(program (assignment (identifier) (regex)))"},
        {"r = /[[:alpha:]/]x/", "(program (assignment (identifier) (regex)))"},
        // A "*" at the start of a line before a name and "," spreads; elsewhere it multiplies.
        {"a = b\n*c, d = e",
         "(program (assignment (identifier) (identifier)) (destructuring_assignment left: "
         "(splat_target (identifier)) left: (identifier) right: (identifier)))"},
        {"a = b\n* c", "(program (assignment (identifier) (binary (identifier) (identifier))))"},
        // Keywords the scanner decides on.
        {"module Foo; end", "(program (module name: (constant) body: (module_body)))"},
        {"class A; public def f; end; end",
         "(program (class name: (constant) body: (class_body (method name: (identifier)))))"},
        {"public x", "(program (command_call method: (identifier) arguments: (command_arguments "
                     "(identifier))))"},
        {"alias a b", "(program (alias name: (identifier) target: (identifier)))"},
        // Endless ranges end where the scanner says.
        {"x = (1..); y = [1..]",
         "(program (assignment (identifier) (parenthesized (endless_range (integer)))) "
         "(assignment (identifier) (array (endless_range (integer)))))"},
        {"for x in 1..; end",
         "(program (for variable: (identifier) iterable: (endless_range (integer))))"},
        // Block comments.
        {"=begin\nx\n=end\ny", "(program (block_comment) (identifier))"},
        {"=begin\na\n=end trailing words\nb", "(program (block_comment) (identifier))"},
        // An "=end" that is not in column 0 does not close; the comment runs to the end.
        {"=begin\nx\n =end\ny", "(program (block_comment))"},
    });
    // The opening marker has to stand in column 0 and end there as a word: one leading blank or
    // the extra letter in "=beginx" leaves text that does not parse.
    EXPECT_TRUE(has_error(corvane(), " =begin\nx"));
    EXPECT_TRUE(has_error(corvane(), "=beginx\ny"));
}

// An unterminated "=begin" runs to the end of the input, so the "=begin" lines after it are
// inside the comment and never scanned again; the parser reads the text about once.
TEST(CorvaneGrammar, UnterminatedBlockCommentsStayLinear) {
    // Each round adds 13 bytes, 39000 in total, and none of the 3000 openings is closed. If every
    // opening were scanned to the end again, the reads would add up to about 58 million bytes.
    std::string src;
    for (int i = 0; i < 3000; ++i)
        src += "=begin\nx = 1\n";
    // State for the read callback. The text is borrowed and must outlive the parse; requested adds
    // up the bytes handed out, counting a stretch again each time it is asked for again.
    struct Reader {
        const std::string* text;
        uint64_t requested = 0;
    } reader{&src};
    // Empty braces zero the fields that are not assigned below, so the parser does not see stray
    // values in them.
    TSInput input{};
    input.payload = &reader;
    input.encoding = TSInputEncodingUTF8;
    // The parser takes a plain C function pointer, so the lambda can capture nothing and gets its
    // state through the payload.
    input.read = [](void* payload, uint32_t byte, TSPoint, uint32_t* read) -> const char* {
        auto* r = static_cast<Reader*>(payload);
        // A length of zero is how the callback signals the end of the input.
        if (byte >= r->text->size()) {
            *read = 0;
            return "";
        }
        // Small pieces keep the count close to what the parser really visits. Handing out the
        // whole rest of the text would charge thousands of bytes for a short look back.
        uint32_t n = std::min<uint32_t>(64, static_cast<uint32_t>(r->text->size() - byte));
        r->requested += n;
        *read = n;
        return r->text->data() + byte;
    };
    TSParser* parser = ts_parser_new();
    ts_parser_set_language(parser, corvane());
    TSTree* tree = ts_parser_parse(parser, nullptr, input);
    ASSERT_NE(tree, nullptr);
    // The first child must be the comment, otherwise a parse that gave up early could meet the
    // read limit too.
    EXPECT_EQ(std::string(ts_node_type(ts_node_child(ts_tree_root_node(tree), 0))),
              "block_comment");
    // The limit is 78000 bytes for a text of 39000: room for some repeated pieces, but far below
    // what repeated scans would need.
    EXPECT_LT(reader.requested, 2 * src.size());
    ts_tree_delete(tree);
    ts_parser_delete(parser);
}

// After random edits, reparsing with the edited old tree gives the same tree as parsing the
// new text from scratch.
TEST(CorvaneGrammar, IncrementalReparsesAgreeWithFullParses) {
    namespace fs = std::filesystem;
    std::string src =
        read_file((fs::path(KIV_FIXTURES_DIR) / "grammar/corvane/programs/invoice.corv").string());
    ASSERT_FALSE(src.empty());
    // A fixed seed gives the same 60 edits on each run, so a failing step number can be
    // reproduced.
    std::mt19937 rng(42);
    TSParser* parser = ts_parser_new();
    ts_parser_set_language(parser, corvane());
    TSTree* tree = ts_parser_parse_string(parser, nullptr, src.data(), src.size());
    // Fragments picked to upset the structure: lone quotes and brackets, a block comment opener,
    // and "end" and "if " without their partners. The empty string turns a step into a pure
    // deletion, or into no change at all when nothing is removed.
    static const char* snippets[] = {"x",  " ",   "\n",        "end", "(", ")",
                                     "\"", "#",   "=begin\n",  ":",   "*", "/",
                                     "?",  "if ", "{ |a| a }", "1.5", ""};
    // Turns a byte offset into the row and column the edit needs. Columns are counted in bytes,
    // not characters, as tree-sitter does. In "ab\ncd" byte 4 is row 1, column 1. The offset may
    // equal the text's length but not exceed it.
    auto point_at = [](const std::string& text, size_t byte) {
        TSPoint p{0, 0};
        for (size_t i = 0; i < byte; ++i) {
            if (text[i] == '\n') {
                ++p.row;
                p.column = 0;
            } else {
                ++p.column;
            }
        }
        return p;
    };
    for (int step = 0; step < 60; ++step) {
        // The + 1 lets an edit land at the very end of the text. It also keeps the divisor above
        // zero if the text ever becomes empty.
        size_t at = rng() % (src.size() + 1);
        // Removes up to five bytes, clipped to what is left. Offsets are bytes, so an edit may cut
        // through a multi-byte character, and the two parses still have to agree.
        size_t remove = std::min<size_t>(rng() % 6, src.size() - at);
        std::string insert = snippets[rng() % (sizeof snippets / sizeof snippets[0])];
        // With at 10, two bytes removed and "1.5" inserted, the start is 10, the old end 12 and
        // the new end 13.
        TSInputEdit edit;
        edit.start_byte = static_cast<uint32_t>(at);
        edit.old_end_byte = static_cast<uint32_t>(at + remove);
        edit.new_end_byte = static_cast<uint32_t>(at + insert.size());
        edit.start_point = point_at(src, at);
        edit.old_end_point = point_at(src, at + remove);
        std::string next = src.substr(0, at) + insert + src.substr(at + remove);
        // The start and old end are measured in the old text, but this point needs the new one,
        // because an inserted line break moves the row.
        edit.new_end_point = point_at(next, at + insert.size());
        // Must come before the reparse: it shifts the old tree's positions to fit the new text,
        // and the parser reuses subtrees on the strength of them. Without it, stale nodes could be
        // carried over at wrong offsets.
        ts_tree_edit(tree, &edit);
        TSTree* again = ts_parser_parse_string(parser, tree, next.data(), next.size());
        // The old tree is released after the parse that reads it. The new tree holds its own
        // references to shared subtrees, so it stays valid.
        ts_tree_delete(tree);
        tree = again;
        src = next;
        // tree-sitter allocates this string and the caller has to release it with free.
        char* incremental = ts_node_string(ts_tree_root_node(tree));
        SCOPED_TRACE(step);
        // sexp() parses the text without an old tree, which makes it the reference. Errors in the
        // text do not matter, since both sides must show the same ones.
        EXPECT_EQ(std::string(incremental), sexp(corvane(), src));
        free(incremental);
    }
    ts_tree_delete(tree);
    ts_parser_delete(parser);
}

std::string highlight_query() {
    // Read from the source tree at run time, so the tests need that directory to be present where
    // they run.
    return read_file(std::string(KIV_SOURCE_DIR) + "/grammars/corvane/queries/highlights.scm");
}

TEST(CorvaneHighlights, QueryCompiles) {
    std::string q = highlight_query();
    // An empty query compiles without an error, so a missing text has to be caught before that
    // check.
    ASSERT_FALSE(q.empty());
    uint32_t offset = 0;
    TSQueryError error = TSQueryErrorNone;
    TSQuery* query = ts_query_new(corvane(), q.data(), q.size(), &offset, &error);
    // On failure offset points into the query, and the message quotes up to 60 bytes from there.
    // On success it is still 0, so building the message is valid either way.
    EXPECT_EQ(error, TSQueryErrorNone) << "at offset " << offset << ": " << q.substr(offset, 60);
    if (query)
        ts_query_delete(query);
}

// The capture that wins for the node covering [start, end) of `needle`: the last pattern,
// evaluating only the text predicates this query uses (#eq?, #match?, #any-of?).
// The highlight query, compiled once for the whole test program.
const TSQuery* compiled_query() {
    // Built on the first call and kept until the program ends, since capture_of runs hundreds of
    // times and compiling for each would be slow. The result is null if the query does not
    // compile, so callers must test it.
    static const TSQuery* query = [] {
        std::string q = highlight_query();
        uint32_t offset = 0;
        TSQueryError error;
        return ts_query_new(corvane(), q.data(), q.size(), &offset, &error);
    }();
    return query;
}

// Parses src, finds the whole-word occurrence number nth of needle, counted from 0, and returns
// the name of the winning capture on the node with exactly that range. The needle must not be
// empty. The result is an empty string when no such node is captured.
std::string capture_of(const std::string& src, const std::string& needle, size_t nth = 0) {
    const TSQuery* query = compiled_query();
    if (!query)
        return "<query error>";
    TSParser* parser = ts_parser_new();
    ts_parser_set_language(parser, corvane());
    TSTree* tree = ts_parser_parse_string(parser, nullptr, src.data(), src.size());
    // Whole words only: "value" is not found inside "values".
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    auto find = [&](size_t from) {
        for (size_t at = src.find(needle, from); at != std::string::npos;
             at = src.find(needle, at + 1)) {
            // A side is tested only if the needle has a word character there. "value" is refused
            // in "values" because an "s" follows, while "?" is accepted in "empty?" although a
            // letter stands before it.
            bool left = at == 0 || !word(src[at - 1]) || !word(needle.front());
            size_t end = at + needle.size();
            bool right = end >= src.size() || !word(src[end]) || !word(needle.back());
            if (left && right)
                return at;
        }
        return std::string::npos;
    };
    size_t at = find(0);
    for (size_t i = 0; i < nth && at != std::string::npos; ++i)
        at = find(at + 1);
    // If the needle was not found, at is npos and start becomes the largest 32-bit value, where no
    // node begins, so the function returns an empty string.
    uint32_t start = static_cast<uint32_t>(at), end = static_cast<uint32_t>(at + needle.size());
    TSQueryCursor* cursor = ts_query_cursor_new();
    ts_query_cursor_exec(cursor, query, ts_tree_root_node(tree));
    TSQueryMatch match;
    std::string best;
    // Starts below the first pattern index, so that pattern 0 can win as well.
    int best_pattern = -1;
    auto text = [&](TSNode n) {
        return src.substr(ts_node_start_byte(n), ts_node_end_byte(n) - ts_node_start_byte(n));
    };
    // Matches arrive by position in the text, not by pattern, so the winner is known only after
    // all of them have been seen.
    while (ts_query_cursor_next_match(cursor, &match)) {
        // Predicates.
        uint32_t steps = 0;
        // The cursor does not apply text predicates itself; it delivers matches that ignore them,
        // and the steps returned here have to be evaluated by hand.
        const TSQueryPredicateStep* p =
            ts_query_predicates_for_pattern(query, match.pattern_index, &steps);
        bool ok = true;
        // Predicates lie one after another in a flat list, each closed by a Done step. For #eq?
        // with a capture and one string, the operator is at 0, the capture at 1, the string at 2
        // and Done at 3, so the next one starts at 4.
        for (uint32_t i = 0; i < steps && ok;) {
            uint32_t len;
            std::string op = ts_query_string_value_for_id(query, p[i].value_id, &len);
            uint32_t cap = p[i + 1].value_id;
            std::vector<std::string> args;
            uint32_t j = i + 2;
            // Arguments are looked up as strings, so a predicate that compares two captures with
            // each other would need handling of its own.
            for (; p[j].type != TSQueryPredicateStepTypeDone; ++j)
                args.push_back(ts_query_string_value_for_id(query, p[j].value_id, &len));
            // Every node bound to the capture has to meet the predicate. If the match does not
            // contain the capture, or the operator is not one of the three below, the predicate
            // leaves ok unchanged.
            for (uint16_t c = 0; c < match.capture_count; ++c) {
                if (match.captures[c].index != cap)
                    continue;
                std::string t = text(match.captures[c].node);
                if (op == "eq?")
                    ok = ok && t == args[0];
                if (op == "any-of?") {
                    bool any = false;
                    for (const auto& a : args)
                        any = any || a == t;
                    ok = ok && any;
                }
                // Searches anywhere in the node's text, so a pattern meant for the whole name must
                // bring its own ^ and $.
                if (op == "match?")
                    ok = ok && std::regex_search(t, std::regex(args[0]));
            }
            i = j + 1;
        }
        if (!ok)
            continue;
        for (uint16_t c = 0; c < match.capture_count; ++c) {
            TSNode n = match.captures[c].node;
            // The range has to be equal, so captures on an enclosing or inner node do not count.
            // With >= a later pattern replaces an earlier one, and within one pattern the last
            // capture wins.
            if (ts_node_start_byte(n) == start && ts_node_end_byte(n) == end &&
                static_cast<int>(match.pattern_index) >= best_pattern) {
                uint32_t len;
                best = ts_query_capture_name_for_id(query, match.captures[c].index, &len);
                best_pattern = match.pattern_index;
            }
        }
    }
    // The cursor, tree and parser belong to this call; the query is shared and must not be deleted
    // here.
    ts_query_cursor_delete(cursor);
    ts_tree_delete(tree);
    ts_parser_delete(parser);
    return best;
}

TEST(CorvaneHighlights, LaterRulesWin) {
    // Cases where several rules could apply or where position decides. In "empty?" the name and
    // the "?" are looked up separately and both are part of a method name, whereas the "?" in
    // "int?" is a type operator. "int" is a built-in type as an argument of as(), but "thing" in
    // the same place stays a variable. "Mathx" makes sure that the rule for "Math" matches the
    // whole name and not a prefix.
    struct Case {
        const char *source, *needle;
        size_t nth;
        const char* capture;
    } cases[] = {
        {"def empty? -> bool; true; end", "empty", 0, "function.method"},
        {"def empty? -> bool; true; end", "?", 0, "function.method"},
        {"x.empty?", "empty", 0, "function.method"},
        {"y = x.as(int)", "int", 0, "type.builtin"},
        {"y = x.as(thing)", "thing", 0, "variable"},
        {"v = JSON.parse_as(s, int?)", "int", 0, "type.builtin"},
        {"v = JSON.parse_as(s, int?)", "?", 0, "operator"},
        {"def f(count: int); count; end", "count", 0, "variable.parameter"},
        {"m = Math", "Math", 0, "module.builtin"},
        {"m = Mathx", "Mathx", 0, "type"},
        {"puts 1", "puts", 0, "function.builtin"},
        {"type Entry = { id: string }", "Entry", 0, "type.definition"},
        {"# note", "# note", 0, "comment"},
        {"s = \"a#{b}c\"", "#{", 0, "punctuation.special"},
        // The scanner's "*" and the lexer's "*" are one node kind.
        {"x = a * b", "*", 0, "operator"},
        {"x = a*b", "*", 0, "operator"},
        {"class Foo::Bar; end", "Bar", 0, "type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " / " + c.needle);
        EXPECT_EQ(capture_of(c.source, c.needle, c.nth), c.capture);
    }
}

// The first whole-word occurrence of each token carries the expected capture.
TEST(CorvaneHighlights, DocumentTokens) {
    // A whole snippet with the captures expected in it. Just the first whole-word occurrence of a
    // token is looked at: in the find example "value" means the block parameter between the bars,
    // because "values" is not a match. The unless, until, do and and lines make sure that these
    // words are plain variable names in Corvane, not keywords.
    struct Case {
        const char* source;
        std::vector<std::pair<const char*, const char*>> tokens;
    } cases[] = {
        {"type Entry = { id: string, score?: int }\n",
         {{"type", "keyword"},
          {"Entry", "type.definition"},
          {"id", "property"},
          {"string", "type.builtin"},
          {"score", "property"},
          {"int", "type.builtin"}}},
        {"def fee(amount: int) -> int\n  charge = amount // 100\n  puts charge\nend\n",
         {{"def", "keyword"},
          {"fee", "function.method"},
          {"amount", "variable.parameter"},
          {"int", "type.builtin"},
          {"//", "operator"},
          {"puts", "function.builtin"}}},
        {"values.find { |value| value > 1 }\n",
         {{"find", "function.call"}, {"value", "variable.parameter"}, {">", "operator"}}},
        {"unless = true\nuntil = true\ndo = 2\nand = 3\n",
         {{"unless", "variable"}, {"until", "variable"}, {"do", "variable"}, {"and", "variable"}}},
        {"result = JSON.parse_as(text, array<int>)\n",
         {{"JSON", "module.builtin"},
          {"parse_as", "function.call"},
          {"array", "type.builtin"},
          {"int", "type.builtin"}}},
        {"message = \"Hello #{name}\"\n", {{"message", "variable"}, {"#{", "punctuation.special"}}},
        {"enum Status\n  Draft\n  Published\nend\n",
         {{"enum", "keyword"}, {"Status", "type"}, {"Draft", "constant"}}},
    };
    for (const auto& c : cases) {
        // Checked first because a source that fails to parse can still yield captures, and these
        // would say little about the grammar.
        EXPECT_FALSE(has_error(corvane(), c.source)) << c.source;
        for (const auto& [token, capture] : c.tokens) {
            SCOPED_TRACE(std::string(c.source) + " / " + token);
            EXPECT_EQ(capture_of(c.source, token), capture);
        }
    }
}

// Method definitions over every built-in type name, bare and wrapped in a class, a module
// (as a self method) and an export: the name is a method, both types are built-in types and
// the call is a built-in function.
TEST(CorvaneHighlights, GeneratedMethodDefinitions) {
    const char* types[] = {"any",   "bool",  "comparable", "duration",   "enum_type", "enum_value",
                           "error", "float", "int",        "match_data", "money",     "number",
                           "range", "regex", "string",     "symbol",     "time"};
    int checked = 0;
    for (const char* method : {"method_0", "method_31"}) {
        for (const char* ty : types) {
            // For method_0 and int this starts with "def method_0(value: int) -> int", followed by
            // a body that calls puts.
            std::string plain = std::string("def ") + method + "(value: " + ty + ") -> " + ty +
                                "\n  puts value\nend\n";
            std::string self_plain = plain;
            // Replaces the four characters of "def " so that the line starts "def self.method_0(",
            // the form used inside the module.
            self_plain.replace(0, 4, "def self.");
            const std::string sources[] = {plain, "class Holder\n  " + plain + "end\n",
                                           "module Holder\n  " + self_plain + "end\n",
                                           "export " + plain};
            for (const auto& src : sources) {
                SCOPED_TRACE(src);
                EXPECT_FALSE(has_error(corvane(), src));
                EXPECT_EQ(capture_of(src, method), "function.method");
                // Occurrence 0 is the parameter's type and occurrence 1 the return type.
                // Underscores count as word characters, so neither type name can be found inside a
                // longer identifier.
                EXPECT_EQ(capture_of(src, ty, 0), "type.builtin");
                EXPECT_EQ(capture_of(src, ty, 1), "type.builtin");
                EXPECT_EQ(capture_of(src, "puts"), "function.builtin");
                ++checked;
            }
        }
    }
    // Two method names, 17 types and 4 wrappings give 136 sources. The total guards against a list
    // that shrinks unnoticed, and it has to be changed together with the types.
    EXPECT_EQ(checked, 2 * 68);
}

} // namespace
} // namespace kiv::grammar_test
