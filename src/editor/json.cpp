// JSON checking through a SAX pass with a depth bound (no tree is built, so deep input cannot
// exhaust the stack) and the token-gap re-indenter.
#include "editor/json.h"

#include "base/strings.h"

#include <nlohmann/json.hpp>

namespace kiv::editor::json {

namespace {

// Validates a text with a streaming parse, then splits it into tokens with a light scan and works
// out the white space wanted between each two neighbours. The scan can be that simple because it
// runs only on text the parser has accepted. Gaps that differ from the wanted ones become edits in
// source coordinates, and the output is stitched from those edits and the source between them, so
// the tokens keep their exact bytes.
const std::string NESTING = "JSON nesting exceeds 128 levels";

// Accepts every value and refuses to go deeper than MAX_DEPTH containers.
struct DepthCheck : nlohmann::json_sax<nlohmann::json> {
    std::size_t depth = 0;
    bool too_deep = false;
    std::string error;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        error = ex.what();
        // Drop the library's "[json.exception.parse_error.101] " tag.
        if (auto close = error.find("] ");
            error.starts_with("[json.") && close != std::string::npos)
            error.erase(0, close + 2);
        return false;
    }

    bool enter() {
        // Counts the container being opened, so 128 nested arrays pass and the 129th returns
        // false, which makes the parser stop at once.
        if (++depth > MAX_DEPTH) {
            too_deep = true;
            return false;
        }
        return true;
    }
    bool leave() {
        --depth;
        return true;
    }
};

} // namespace

Result<Reindented> reindent(std::string_view source, std::string_view base, std::string_view unit) {
    DepthCheck check;
    bool fine = nlohmann::json::sax_parse(source.begin(), source.end(), &check);
    // Tested before the general failure because a refusal from enter() ends the parse without a
    // call to parse_error. The error string is then empty, and the caller would get only "invalid
    // JSON".
    if (check.too_deep)
        return fail(NESTING);
    if (!fine)
        return fail(check.error.empty() ? "invalid JSON" : check.error);

    struct Token {
        std::size_t start, end;
        char kind; // the punctuation character, '"' for strings, 'v' for bare values
    };
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < source.size()) {
        char c = source[i];
        if (is_space(c, kJsonSpace)) {
            ++i;
            continue;
        }
        std::size_t start = i;
        if (c == '"') {
            ++i;
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string. The step of two may pass the end, hence the clamp after the loop.
            while (i < source.size() && source[i] != '"')
                i += source[i] == '\\' ? 2 : 1;
            i = std::min(i + 1, source.size());
            tokens.push_back({start, i, '"'});
        } else if (c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':') {
            ++i;
            tokens.push_back({start, i, c});
        } else {
            while (i < source.size() && !is_space(source[i], kJsonSpace) && source[i] != ',' &&
                   source[i] != ']' && source[i] != '}')
                ++i;
            tokens.push_back({start, i, 'v'});
        }
    }

    Reindented out;
    std::size_t depth = 0;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const Token& t = tokens[k];
        bool closer = t.kind == ']' || t.kind == '}';
        // A closer steps out before its gap is built, while an opener steps in after its own. With
        // an empty base and a two-space unit, {"a":[1]} puts "a" at two spaces, 1 at four, ] at
        // two and } at none.
        if (closer && depth > 0)
            --depth;
        if (k > 0) {
            const Token& prev = tokens[k - 1];
            // Stays empty for pairs that match no case below, such as a value and its comma or a
            // key and its colon.
            std::string gap;
            auto newline = [&] {
                std::string nl = "\n";
                nl += base;
                for (std::size_t d = 0; d < depth; ++d)
                    nl += unit;
                return nl;
            };
            if ((prev.kind == '[' && t.kind == ']') || (prev.kind == '{' && t.kind == '}'))
                gap.clear();
            else if (closer)
                gap = newline();
            else if (prev.kind == '[' || prev.kind == '{' || prev.kind == ',')
                gap = newline();
            else if (prev.kind == ':')
                gap = " ";
            if (source.substr(prev.end, t.start - prev.end) != gap)
                out.gaps.push_back({{prev.end, t.start}, std::move(gap)});
        }
        if (t.kind == '[' || t.kind == '{') {
            if (++depth > MAX_DEPTH)
                return fail(NESTING);
        }
    }
    std::size_t at = 0;
    out.text.reserve(source.size() * 2);
    for (const auto& g : out.gaps) {
        out.text.append(source.substr(at, g.range.start - at));
        out.text += g.text;
        at = g.range.end;
    }
    // White space behind the last token is copied as it was, and so is any before the first, since
    // gaps exist only between tokens.
    out.text.append(source.substr(at));
    return out;
}

} // namespace kiv::editor::json
