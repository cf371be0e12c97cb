#include "config/toml_depth.h"

#include "base/utf8.h"

#include <fmt/format.h>

#include <vector>

namespace kiv {
namespace {

bool is_quote(char c) {
    return c == '"' || c == '\'';
}

// The offset just past the string that starts at `at` (basic, literal, or either multi-line
// form). An unterminated string ends at the end of its line, or of the text when multi-line.
std::size_t skip_string(std::string_view text, std::size_t at) {
    const char quote = text[at];
    const bool basic = quote == '"';
    const std::string_view triple = basic ? "\"\"\"" : "'''";
    if (text.substr(at, 3) == triple) {
        for (std::size_t i = at + 3; i < text.size(); ++i) {
            if (basic && text[i] == '\\') {
                ++i;
                continue;
            }
            if (text.substr(i, 3) == triple) {
                i += 3;
                // Up to two more quotes belong to the content.
                for (int extra = 0; extra < 2 && i < text.size() && text[i] == quote; ++extra)
                    ++i;
                return i;
            }
        }
        return text.size();
    }
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (basic && text[i] == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
            ++i;
            continue;
        }
        if (text[i] == quote)
            return i + 1;
        if (text[i] == '\n')
            return i;
    }
    return text.size();
}

// Reads a key, or a header's name, from `i` to the first of `stops` outside quotes: `depth` and
// one more level per dot. The reading stops once past TOML_MAX_DEPTH.
std::size_t read_key(std::string_view text, std::size_t& i, std::size_t depth,
                     std::string_view stops) {
    while (i < text.size() && stops.find(text[i]) == std::string_view::npos) {
        if (is_quote(text[i])) {
            i = skip_string(text, i);
            continue;
        }
        if (text[i] == '.' && ++depth > TOML_MAX_DEPTH)
            break;
        ++i;
    }
    return depth;
}

TomlDepthProblem problem_at(std::string_view text, std::size_t offset) {
    TomlDepthProblem problem;
    std::size_t line_start = 0;
    problem.line = 1;
    for (std::size_t i = 0; i < offset; ++i)
        if (text[i] == '\n') {
            ++problem.line;
            line_start = i + 1;
        }
    problem.column = 1;
    for (std::size_t i = line_start; i < offset; ++i)
        if (!text::utf8::is_continuation(static_cast<unsigned char>(text[i])))
            ++problem.column;
    problem.message = fmt::format("nested more than {} levels deep", TOML_MAX_DEPTH);
    return problem;
}

} // namespace

std::optional<TomlDepthProblem> toml_depth_problem(std::string_view text) {
    // Depth counts one level per table of a header, per part of a dotted key, per inline table
    // and per array. A container on the stack keeps the depth of its own value.
    struct Container {
        char kind; // '[' array, '{' inline table
        std::size_t depth;
    };
    std::vector<Container> open;
    std::size_t header = 0; // depth of the table the last header opened
    std::size_t value = 0;  // depth of the value being read
    bool at_key = true;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '#') {
            while (i < n && text[i] != '\n')
                ++i;
            continue;
        }
        if (c == '\n') {
            ++i;
            if (open.empty())
                at_key = true;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (at_key && open.empty() && c == '[') {
            const std::size_t start = i;
            ++i;
            std::size_t depth = 1;
            if (i < n && text[i] == '[') {
                ++depth; // an array of tables, then its table
                ++i;
            }
            depth = read_key(text, i, depth, "]\n");
            if (depth > TOML_MAX_DEPTH)
                return problem_at(text, start);
            header = depth;
            while (i < n && text[i] == ']')
                ++i;
            continue;
        }
        if (at_key) {
            if (c == '}') {
                if (!open.empty() && open.back().kind == '{')
                    open.pop_back();
                at_key = false;
                ++i;
                continue;
            }
            const std::size_t start = i;
            const std::size_t depth =
                read_key(text, i, (open.empty() ? header : open.back().depth) + 1, "=\n}");
            if (depth > TOML_MAX_DEPTH)
                return problem_at(text, start);
            if (i < n && text[i] == '=') {
                value = depth;
                at_key = false;
                ++i;
            }
            continue;
        }
        // A value.
        if (is_quote(c)) {
            i = skip_string(text, i);
            continue;
        }
        if (c == '[' || c == '{') {
            if (value + 1 > TOML_MAX_DEPTH)
                return problem_at(text, i);
            open.push_back({c, value});
            if (c == '[')
                ++value;
            else
                at_key = true;
        } else if (c == ']' || c == '}') {
            if (!open.empty() && open.back().kind == (c == ']' ? '[' : '{'))
                open.pop_back();
            if (!open.empty() && open.back().kind == '[')
                value = open.back().depth + 1;
        } else if (c == ',' && !open.empty()) {
            if (open.back().kind == '{')
                at_key = true;
            else
                value = open.back().depth + 1;
        }
        ++i;
    }
    return std::nullopt;
}

} // namespace kiv
