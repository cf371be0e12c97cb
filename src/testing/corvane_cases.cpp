/*
 * Loads test cases from JSON manifests, generates more from a template, and checks highlight spans
 * against both kinds. cases() runs each embedded manifest, then an optional file, through Reader
 * and joins the results into one Manifest; the first error ends the loading. Reader is a
 * recursive-descent parser with one shared position: object() and array() handle the punctuation
 * and call back at each value, and the callback has to consume exactly that value.
 * generated_cases() writes sources in a fixed layout from which check_generated() computes byte
 * offsets, so the two have to change together.
 */
#include "testing/corvane_cases.h"

#include "base/utf8.h"
#include "sys/environment.h"
#include "sys/files.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <cstdlib>
#include <cstring>
#include <optional>

// The three embedded manifests, placed in the program at build time.
extern "C" const unsigned char kiv_corvane_builtin_begin[], kiv_corvane_builtin_end[];
extern "C" const unsigned char kiv_corvane_samples_begin[], kiv_corvane_samples_end[];
extern "C" const unsigned char kiv_corvane_programs_begin[], kiv_corvane_programs_end[];

namespace kiv::corvane_cases {
namespace {

// The length is the distance between the two symbols, so the data needs no terminating zero. Both
// pointers must belong to the same embedded block, begin first.
std::string_view embedded(const unsigned char* begin, const unsigned char* end) {
    return {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin)};
}

// A reader of the manifest format: strict JSON, with positions for every error.
class Reader {
public:
    // Only a view is kept, so the text must outlive the Reader. The parsed cases own their strings
    // and do not point back into it.
    explicit Reader(std::string_view text) : text_(text) {}

    // Unknown keys are skipped and both lists are optional, so `{}` gives an empty manifest
    // without an error.
    Result<Manifest> manifest() {
        Manifest m;
        skip_space();
        TRY(object(
            [&](std::string_view key) -> Status {
                if (key == "highlights")
                    return array([&]() -> Status {
                        auto c = TRY(highlight());
                        m.highlights.push_back(std::move(c));
                        return ok();
                    });
                if (key == "newlines")
                    return array([&]() -> Status {
                        auto c = TRY(newline());
                        m.newlines.push_back(std::move(c));
                        return ok();
                    });
                return skip_value();
            },
            {"highlights", "newlines"}));
        skip_space();
        // The object may be followed by white space only; a second value after it is an error, not
        // ignored.
        if (pos_ < text_.size())
            return error("trailing characters");
        return m;
    }

private:
    // `name` and `source` are required, while a case without `tokens` is accepted with an empty
    // list. The flags are needed because an empty string is a valid value and cannot stand for a
    // missing field.
    Result<HighlightCase> highlight() {
        HighlightCase c;
        bool has_name = false, has_source = false;
        TRY(object(
            [&](std::string_view key) -> Status {
                if (key == "name") {
                    c.name = TRY(string());
                    has_name = true;
                } else if (key == "source") {
                    c.source = TRY(string());
                    has_source = true;
                } else if (key == "tokens") {
                    return array([&]() -> Status {
                        std::vector<std::string> pair;
                        TRY(array([&]() -> Status {
                            // The third element is refused before it is read, so the error points
                            // at its start and the length in the message is always 3. Shorter
                            // lists are caught after the closing bracket.
                            if (pair.size() == 2)
                                return error("invalid length 3, expected a token and a theme key");
                            pair.push_back(TRY(string()));
                            return ok();
                        }));
                        if (pair.size() != 2)
                            return error(
                                fmt::format("invalid length {}, expected a token and a theme key",
                                            pair.size()));
                        c.tokens.emplace_back(std::move(pair[0]), std::move(pair[1]));
                        return ok();
                    });
                } else {
                    // The value of an unknown key still has to be consumed, because object()
                    // expects a comma or a closing brace next.
                    return skip_value();
                }
                return ok();
            },
            {"name", "source", "tokens"}));
        if (!has_name)
            return error("missing field `name`");
        if (!has_source)
            return error("missing field `source`");
        return c;
    }

    Result<NewlineCase> newline() {
        NewlineCase c;
        bool has[3] = {false, false, false};
        TRY(object(
            [&](std::string_view key) -> Status {
                // The pointer selects the member to fill, and null marks an unknown key. It points
                // into the local `c`, which outlives the object() call.
                std::string* field = key == "name"     ? &c.name
                                     : key == "before" ? &c.before
                                     : key == "after"  ? &c.after
                                                       : nullptr;
                if (!field)
                    return skip_value();
                *field = TRY(string());
                // Turns the pointer back into an index: 0 for name, 1 for before, 2 for after. The
                // `names` array below must keep this order, or the message would name the wrong
                // field.
                has[field == &c.name ? 0 : field == &c.before ? 1 : 2] = true;
                return ok();
            },
            {"name", "before", "after"}));
        const char* names[] = {"name", "before", "after"};
        for (int i = 0; i < 3; ++i)
            if (!has[i])
                return error(fmt::format("missing field `{}`", names[i]));
        return c;
    }

    // Reads an object, calling `member` with the reader at each value; `fields` may not repeat.
    template <class F> Status object(F&& member, std::initializer_list<std::string_view> fields) {
        skip_space();
        if (!eat('{'))
            return error("expected an object");
        // Holds only keys listed in `fields`; other keys may repeat without an error.
        std::vector<std::string> seen;
        skip_space();
        if (eat('}'))
            return ok();
        while (true) {
            skip_space();
            std::string key = TRY(string());
            // The check comes before the value is read, so a repeated key is reported just after
            // the key, and its second value never replaces the first.
            for (auto f : fields)
                if (f == key) {
                    for (const auto& s : seen)
                        if (s == key)
                            return error(fmt::format("duplicate field `{}`", key));
                    seen.push_back(key);
                }
            skip_space();
            if (!eat(':'))
                return error("expected `:`");
            skip_space();
            TRY(member(key));
            skip_space();
            // After a comma the loop demands another key, so a trailing comma as in `{"a":1,}`
            // fails in string() with "expected a string".
            if (eat(','))
                continue;
            if (eat('}'))
                return ok();
            return error(pos_ < text_.size() ? "expected `,` or `}`"
                                             : "EOF while parsing an object");
        }
    }

    // Calls `element` with the reader at each item. An empty list returns before any call; after a
    // comma an element is required, so `[1,]` fails inside the callback.
    template <class F> Status array(F&& element) {
        skip_space();
        if (!eat('['))
            return error("expected an array");
        skip_space();
        if (eat(']'))
            return ok();
        while (true) {
            skip_space();
            TRY(element());
            skip_space();
            if (eat(','))
                continue;
            if (eat(']'))
                return ok();
            return error(pos_ < text_.size() ? "expected `,` or `]`" : "EOF while parsing a list");
        }
    }

    // Consumes one value of any kind and discards it. Skipped content is still parsed, so a bad
    // escape or an unclosed bracket under an unknown key fails the manifest as well.
    Status skip_value() {
        skip_space();
        if (pos_ >= text_.size())
            return error("EOF while parsing a value");
        char c = text_[pos_];
        // With an empty field list no key is tested for repetition inside skipped objects.
        if (c == '{')
            return object([&](std::string_view) -> Status { return skip_value(); }, {});
        if (c == '[')
            return array([&]() -> Status { return skip_value(); });
        if (c == '"') {
            TRY(string());
            return ok();
        }
        for (std::string_view word : {"true", "false", "null"})
            if (text_.substr(pos_).starts_with(word)) {
                pos_ += word.size();
                return ok();
            }
        // Remembered so that a lone `-`, or a character that starts no value, is reported where
        // the value begins and not after the sign.
        std::size_t start = pos_;
        if (c == '-')
            ++pos_;
        // Advances over a run of digits and tells whether there was at least one. For `1.5e-3` it
        // runs three times, over `1`, `5` and `3`; `1.` and `1e` fail because the later run is
        // empty.
        auto digits = [&] {
            std::size_t from = pos_;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
                ++pos_;
            return pos_ > from;
        };
        if (!digits()) {
            pos_ = start;
            return error("expected value");
        }
        if (eat('.') && !digits())
            return error("invalid number");
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-'))
                ++pos_;
            if (!digits())
                return error("invalid number");
        }
        return ok();
    }

    // Decodes a quoted string into its own buffer. Bytes outside escapes are copied unchanged, so
    // multi-byte characters pass through without being decoded or validated here.
    Result<std::string> string() {
        if (!eat('"'))
            return error("expected a string");
        std::string out;
        while (true) {
            if (pos_ >= text_.size())
                return error("EOF while parsing a string");
            // Unsigned, because with a signed char the bytes from 0x80 up would be negative and be
            // taken for control characters below 0x20.
            unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c < 0x20)
                return error("control character found while parsing a string");
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                ++pos_;
                continue;
            }
            ++pos_;
            if (pos_ >= text_.size())
                return error("EOF while parsing a string");
            char e = text_[pos_++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out.push_back(e);
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                auto unit = TRY(hex4());
                UChar32 cp = unit;
                if (unit >= 0xd800 && unit < 0xdc00) {
                    if (!text_.substr(pos_).starts_with("\\u"))
                        return error("lone leading surrogate in hex escape");
                    pos_ += 2;
                    auto low = TRY(hex4());
                    if (low < 0xdc00 || low >= 0xe000)
                        return error("lone leading surrogate in hex escape");
                    cp = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
                } else if (unit >= 0xdc00 && unit < 0xe000) {
                    return error("lone trailing surrogate in hex escape");
                }
                text::utf8::append(out, static_cast<char32_t>(cp));
                break;
            }
            default:
                return error("invalid escape");
            }
        }
    }

    // Reads exactly four hex digits in either case and leaves the position after them: `00e9`
    // gives 14 * 16 + 9 = 233. The length test comes first, so the loop cannot run past the end.
    Result<UChar32> hex4() {
        if (pos_ + 4 > text_.size())
            return error("EOF while parsing a string");
        UChar32 v = 0;
        for (int i = 0; i < 4; ++i) {
            char h = text_[pos_++];
            int d = h >= '0' && h <= '9'   ? h - '0'
                    : h >= 'a' && h <= 'f' ? h - 'a' + 10
                    : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                           : -1;
            if (d < 0)
                return error("invalid escape");
            v = v * 16 + d;
        }
        return v;
    }

    void skip_space() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                       text_[pos_] == '\r' || text_[pos_] == '\t'))
            ++pos_;
    }
    bool eat(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // The message with the line and column (1-based, in characters) of the character at which
    // reading stopped.
    std::unexpected<Error> error(std::string message) const {
        std::size_t line = 1, column = 0, end = std::min(pos_, text_.size());
        for (std::size_t i = 0; i < end; ++i) {
            if (text_[i] == '\n') {
                ++line;
                column = 0;
            } else if (!text::utf8::is_continuation(static_cast<unsigned char>(text_[i]))) {
                ++column;
            }
        }
        return fail(fmt::format("{} at line {} column {}", message, line, column + 1));
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// Letters, underscore and numeric characters count as parts of a word. check_token() uses this to
// tell a whole word from a piece of a longer one.
bool is_word(UChar32 c) {
    if (c == '_' || u_isUAlphabetic(c))
        return true;
    int8_t t = u_charType(c);
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// The first and the last code point of a text (U+FFFD for invalid bytes and for no text).
UChar32 first_char(std::string_view s) {
    return s.empty() ? 0xFFFD : static_cast<UChar32>(text::utf8::decode_lossy(s, 0).code_point);
}

// The caller passes non-empty text only: check_token() tests the token first, and looks at the
// text before a match only when the match is not at 0.
UChar32 last_char(std::string_view s) {
    return static_cast<UChar32>(text::utf8::decode_before_lossy(s, s.size()).code_point);
}

// One single span has to contain the whole range. For a token at 4..8, a span 0..10 with the right
// key is enough, but spans 4..6 and 6..8 with that same key are not.
bool covers(const std::vector<HighlightSpan>& spans, std::string_view key, std::size_t start,
            std::size_t end) {
    for (const auto& s : spans)
        if (s.key == key && s.range.start <= start && s.range.end >= end)
            return true;
    return false;
}

// The length of this list sets the number of generated cases. Each entry refers to a string
// literal, so the `ty` views in the cases stay valid for the whole run.
constexpr std::string_view BUILTIN_TYPES[] = {
    "any",   "bool",  "comparable", "duration",   "enum_type", "enum_value",
    "error", "float", "int",        "match_data", "money",     "number",
    "range", "regex", "string",     "symbol",     "time"};

} // namespace

// Text in double quotes with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7f)
                out += fmt::format("\\u{{{:x}}}", c);
            else
                out.push_back(static_cast<char>(c));
        }
    }
    return out + "\"";
}

Result<Manifest> read_manifest(std::string_view json) {
    return Reader(json).manifest();
}

Result<Manifest> cases() {
    Manifest all = TRY(read_manifest(embedded(kiv_corvane_builtin_begin, kiv_corvane_builtin_end))
                           .context("bundled Corvane cases are invalid"));
    struct Corpus {
        std::string_view json;
        const char* context;
    } corpora[] = {
        {embedded(kiv_corvane_samples_begin, kiv_corvane_samples_end),
         "Corvane corpus samples are invalid"},
        {embedded(kiv_corvane_programs_begin, kiv_corvane_programs_end),
         "Corvane Rust corpus samples are invalid"},
    };
    // Only the highlights of these two manifests are added to the result. They are still parsed in
    // full, so an error anywhere in them fails the call.
    for (const auto& corpus : corpora) {
        Manifest m = TRY(read_manifest(corpus.json).context(corpus.context));
        for (auto& c : m.highlights)
            all.highlights.push_back(std::move(c));
    }
    // The extra file adds to the embedded cases and replaces none. If the variable is set but the
    // file cannot be read or parsed, the whole call fails.
    if (auto path = sys::env_var("KIV_CORVANE_CASES")) {
        std::string bytes = TRY(sys::read_file(*path, sys::ANY_FILE)).bytes;
        Manifest m = TRY(read_manifest(bytes).context(
            fmt::format("invalid Corvane cases at {}", text::utf8::sanitize(*path))));
        for (auto& c : m.highlights)
            all.highlights.push_back(std::move(c));
        for (auto& c : m.newlines)
            all.newlines.push_back(std::move(c));
    }
    return all;
}

std::vector<GeneratedCase> generated_cases() {
    std::vector<GeneratedCase> out;
    // 32 method names times 17 types times 4 forms gives 2,176, so the vector does not grow while
    // it is filled.
    out.reserve(32 * std::size(BUILTIN_TYPES) * 4);
    for (int n = 0; n < 32; ++n) {
        std::string method = fmt::format("method_{}", n);
        for (std::string_view ty : BUILTIN_TYPES) {
            std::string plain =
                fmt::format("def {}(value: {}) -> {}\n  puts value\nend\n", method, ty, ty);
            // Dropping the first four characters removes "def ", so that "self." can be put before
            // the method name for the module form.
            std::string self = "def self." + plain.substr(4);
            const std::string sources[] = {plain, "class Holder\n  " + plain + "end\n",
                                           "module Holder\n  " + self + "end\n", "export " + plain};
            // out.size() is read before the case is added, so the number in the name is the case's
            // index: 68 * n + 4 * type + form. For method_2 with `int` (type 8) in the class form
            // (1) that is 136 + 32 + 1 = 169.
            for (const auto& source : sources)
                out.push_back({fmt::format("generated {} {} #{}", method, ty, out.size()), source,
                               method, ty});
        }
    }
    return out;
}

// Produces text such as `[HighlightSpan { range: 0..3, key: "x" }]`; no spans give `[]`.
std::string debug_spans(const std::vector<HighlightSpan>& spans) {
    std::string out = "[";
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += fmt::format("HighlightSpan {{ range: {}..{}, key: {} }}", spans[i].range.start,
                           spans[i].range.end, quoted(spans[i].key));
    }
    return out + "]";
}

Status check_token(std::string_view source, const std::vector<HighlightSpan>& spans,
                   std::string_view token, std::string_view key, std::string_view name) {
    if (!token.empty()) {
        // A neighbour matters only where the token itself ends in a word character. "puts" is
        // passed over in "puts_all", while "(" matches whatever stands beside it.
        bool word_start = is_word(first_char(token)), word_end = is_word(last_char(token));
        for (std::size_t s = source.find(token); s != std::string_view::npos;
             s = source.find(token, s + token.size())) {
            std::size_t e = s + token.size();
            if (word_start && s > 0 && is_word(last_char(source.substr(0, s))))
                continue;
            if (word_end && e < source.size() && is_word(first_char(source.substr(e))))
                continue;
            // The first whole-word occurrence decides alone: if it lacks the key, the check fails
            // even when a later occurrence has it. In "puts_all puts" the match at 0 is passed
            // over and the one at 9 is judged.
            if (covers(spans, key, s, e))
                return ok();
            return fail(fmt::format("{}: {} at {} expected {}, got {}", name, quoted(token), s, key,
                                    debug_spans(spans)));
        }
    }
    return fail(fmt::format("{}: missing token {}", name, quoted(token)));
}

Result<std::size_t> check_generated(const GeneratedCase& c,
                                    const std::vector<HighlightSpan>& spans) {
    TRY(check_token(c.source, spans, c.method, "function.method", c.name));
    // The type name occurs twice and check_token() would judge just the first, so both places are
    // computed. In "def method_0(value: int) -> int" the colon is at 18 and the arrow at 25,
    // giving 20 and 28. The template must hold no earlier ": " or "-> ".
    for (std::size_t at : {c.source.find(": ") + 2, c.source.find("-> ") + 3})
        if (!covers(spans, "type.builtin", at, at + c.ty.size()))
            return fail(fmt::format("{}: {} at {} is not a builtin type: {}", c.name, c.ty, at,
                                    debug_spans(spans)));
    TRY(check_token(c.source, spans, "puts", "function.builtin", c.name));
    return 4;
}

} // namespace kiv::corvane_cases
