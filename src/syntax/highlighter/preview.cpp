/*
 * Colours the top of a JSON document from a small tree of its own. create() reads a bounded
 * prefix, has repair() turn it into closed JSON, checks the result and sets up a parser. The
 * caller then repeats advance() or advance_until() until one returns true, after which
 * highlights() has a tree to query. The text and its covered length are fixed at creation, while
 * the parser lives only until the tree exists.
 */
#include "syntax/highlighter/preview.h"

#include "base/utf8.h"

#include <nlohmann/json.hpp>

namespace kiv::syntax::highlighter::preview {

// Scans once, remembering the last point where the text could end and the brackets open there,
// then appends their closers. For {"a": [1, 2, {"b" the last cut is the comma at byte 11, giving
// {"a": [1, 2]} and a count of 11.
std::optional<std::pair<std::string, std::size_t>> JsonPreview::repair(std::string_view prefix) {
    bool in_string = false;
    bool escaped = false;
    std::vector<char> stack;
    std::vector<char> stack_at_cut;
    std::size_t cut = 0;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = prefix[i];
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        bool stop = false;
        switch (c) {
        case '"':
            in_string = true;
            break;
        case ',':
            // The comma is left out, since one before an added closer would be invalid. It also
            // proves the value before it is whole, which the end of the prefix does not: 12 may be
            // the start of 123.
            cut = i;
            stack_at_cut = stack;
            break;
        case '[':
        case '{':
            // Stopping here keeps the last cut found, and the limit bounds the stack copied at
            // each cut.
            if (stack.size() >= NESTING_LIMIT)
                stop = true;
            else
                stack.push_back(c == '[' ? ']' : '}');
            break;
        case ']':
        case '}':
            if (stack.empty() || stack.back() != c) {
                stop = true;
            } else {
                stack.pop_back();
                cut = i + 1;
                stack_at_cut = stack;
            }
            break;
        case '/':
            // JSON has no slash outside strings; one may open a comment, whose quotes and brackets
            // would upset the count.
            stop = true;
            break;
        default:
            break;
        }
        if (stop)
            break;
    }
    if (cut == 0)
        return std::nullopt;
    std::string text(prefix.substr(0, cut));
    for (auto it = stack_at_cut.rbegin(); it != stack_at_cut.rend(); ++it)
        text.push_back(*it);
    return std::pair{std::move(text), cut};
}

namespace {

// Accepts a stream of JSON values separated by white space.
bool valid_json_stream(const std::string& text) {
    std::size_t i = 0;
    auto skip_space = [&] {
        while (i < text.size() &&
               (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
            ++i;
    };
    skip_space();
    if (i == text.size())
        return true;
    // Each value is parsed alone; the reader reports where a value ends through the sax interface
    // only for a whole input, so values are split by depth first.
    while (i < text.size()) {
        std::size_t start = i;
        int depth = 0;
        bool in_string = false, escaped = false;
        for (; i < text.size(); ++i) {
            char c = text[i];
            if (in_string) {
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"') {
                    in_string = false;
                    // A string is a value of its own only at depth 0; inside brackets the scan
                    // goes on.
                    if (depth == 0) {
                        ++i;
                        break;
                    }
                }
                continue;
            }
            if (c == '"')
                in_string = true;
            else if (c == '[' || c == '{')
                ++depth;
            else if (c == ']' || c == '}') {
                // A stray closer takes the depth to -1 and also ends the slice, which accept()
                // then refuses.
                if (--depth <= 0) {
                    ++i;
                    break;
                }
            } else if (depth == 0 && (c == ' ' || c == '\t' || c == '\n' || c == '\r'))
                break;
        }
        if (!nlohmann::json::accept(std::string_view(text).substr(start, i - start)))
            return false;
        skip_space();
    }
    return true;
}

} // namespace

std::optional<JsonPreview> JsonPreview::create(const Document& document, const Layer& host) {
    std::size_t limit = std::min(document.length(), PREFIX_LIMIT);
    std::string working = document.text_in(0, limit);
    // Never split a UTF-8 sequence.
    while (limit > 0 && !text::utf8::is_boundary(working, limit))
        --limit;
    working.resize(limit);
    auto repaired = repair(working);
    if (!repaired)
        return std::nullopt;
    // repair() only balances brackets, so [1 2] passes it and is refused here.
    if (!valid_json_stream(repaired->first))
        return std::nullopt;
    if (!host.grammar)
        return std::nullopt;
    uint32_t abi = ts_language_abi_version(host.grammar->language);
    if (abi < 13 || abi > 15)
        return std::nullopt;
    ParserPtr parser(ts_parser_new());
    if (!ts_parser_set_language(parser.get(), host.grammar->language))
        return std::nullopt;
    JsonPreview preview;
    preview.text_ = std::move(repaired->first);
    preview.covered_ = repaired->second;
    preview.grammar_ = host.grammar;
    preview.parser_ = std::move(parser);
    return preview;
}

bool JsonPreview::advance() {
    return advance_until(Clock::now() + std::chrono::milliseconds(6));
}

bool JsonPreview::advance_until(Clock::time_point deadline) {
    if (!parser_)
        return false;
    Budget budget{deadline, true};
    TSTree* tree =
        ts_parser_parse_with_options(parser_.get(), nullptr, string_input(text_), budget.options());
    // When time runs out the parser keeps its state, so the next call resumes the parse.
    if (!tree)
        return false;
    parser_.reset();
    tree_.reset(tree);
    return true;
}

std::vector<HighlightSpan> JsonPreview::highlights(Range range) const {
    // Bytes of text_ from covered_ on are added closers with no place in the document: with 11
    // covered, a request for 5 to 40 becomes 5 to 11.
    std::size_t c = std::min(covered_, range.end);
    if (range.start >= c || !tree_)
        return {};
    std::vector<CaptureSpan> spans;
    // The offset is 0 because text_ starts at document byte 0, so tree and document positions
    // agree.
    collect_captures_text(*grammar_, ts_tree_root_node(tree_.get()), {range.start, c}, 0, text_, 0,
                          spans);
    return flatten(std::move(spans), {range.start, c});
}

} // namespace kiv::syntax::highlighter::preview
