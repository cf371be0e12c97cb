// External scanner of the Corvane grammar: the tokens whose meaning depends on white space
// or on the text that follows. Stateless: every decision uses only the valid-token flags,
// the text ahead and the column.

#include "tree_sitter/parser.h"

#include <stdbool.h>
#include <stdint.h>
#include <string.h>

// Decides which of these tokens, if any, starts at the lexer's position. The scan entry skips
// blanks, records what kind they were in a Scan, and tries the special cases first; what remains
// passes through brackets, words and operators, each step handing on what it does not claim. Each
// value is also the index of its flag in the valid array, so the order must match the externals
// list of the grammar. A token ends where mark_end was last called, which lets the code read
// further before it decides. Returning false gives the position back to the grammar's own lexer.
enum TokenType {
    REGEX,
    BLOCK_OPEN,
    COMMAND_START,
    ENDLESS_MARKER,
    ARROW,
    MODULE_KEYWORD,
    PUBLIC_KEYWORD,
    PROTECTED_KEYWORD,
    ALIAS_KEYWORD,
    RESCUE_MODIFIER,
    STAR,
    SLASH,
    IF_MODIFIER,
    WHILE_MODIFIER,
    BRACKET_OPEN,
    BARE_PARAMETER_START,
    BLOCK_COMMENT,
    LABEL_IDENTIFIER,
    PAREN_OPEN,
    QUESTION_SUFFIX,
    BANG_SUFFIX,
    SUFFIXED_KEYWORD,
    TOKEN_COUNT_,
};

#include "unicode_upper.h"

// Binary search over inclusive ranges, which must be sorted and must not overlap. The part still
// searched is lo up to but not including hi, so an empty part ends the loop.
static bool is_unicode_uppercase(int32_t c) {
    size_t lo = 0, hi = sizeof(upper_ranges) / sizeof(upper_ranges[0]);
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (c < upper_ranges[mid][0]) {
            hi = mid;
        } else if (c > upper_ranges[mid][1]) {
            lo = mid + 1;
        } else {
            return true;
        }
    }
    return false;
}

static inline void advance(TSLexer* lexer) {
    lexer->advance(lexer, false);
}
static inline void skip(TSLexer* lexer) {
    lexer->advance(lexer, true);
}
static inline bool at_end(TSLexer* lexer) {
    return lexer->eof(lexer);
}

static inline bool is_lower(int32_t c) {
    return c >= 'a' && c <= 'z';
}
static inline bool is_upper_ascii(int32_t c) {
    return c >= 'A' && c <= 'Z';
}
static inline bool is_digit(int32_t c) {
    return c >= '0' && c <= '9';
}
static inline bool is_ascii_letter(int32_t c) {
    return is_lower(c) || is_upper_ascii(c);
}

// Every character above 0x7F counts as part of a word, so no Unicode table is needed here.
static inline bool is_word_char(int32_t c) {
    return is_ascii_letter(c) || is_digit(c) || c == '_' || c > 0x7F;
}

static inline bool is_blank(int32_t c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// What may follow ":" for it to begin a symbol. Digits, blanks and a second ":" are left out, so
// ":1", ": x" and "::" do not qualify.
static bool is_symbol_body_start(int32_t c) {
    if (is_lower(c) || c >= 0x80 || is_upper_ascii(c) || c == '_' || c == '[')
        return true;
    switch (c) {
    case '!':
    case '"':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '/':
    case '<':
    case '=':
    case '>':
    case '|':
        return true;
    default:
        return false;
    }
}

static bool starts_sigil_operand(int32_t c) {
    return is_word_char(c) || c == '"' || c == '\'' || c == '(' || c == ':' || c == '@' || c == '[';
}

// Stops at a line break, so what the callers look at next is still on the same line.
static void skip_spaces_and_tabs(TSLexer* lexer) {
    while (lexer->lookahead == ' ' || lexer->lookahead == '\t')
        skip(lexer);
}

// Reads word characters into buf (NUL-terminated); the count, or -1 when the word does not
// fit in capacity - 1 characters or is followed directly by "?" or "!".
static int read_word(TSLexer* lexer, char* buf, int capacity) {
    // With a capacity of 16 the longest word is 15 characters. The return for a longer word leaves
    // buf without its terminator, so callers check the count before they compare the word. In each
    // case the characters read stay consumed.
    int n = 0;
    while (is_word_char(lexer->lookahead) && !at_end(lexer)) {
        if (n >= capacity - 1)
            return -1;
        int32_t c = lexer->lookahead;
        // A character outside ASCII is stored as one placeholder byte, which matches no keyword
        // and keeps the count one per character.
        buf[n++] = c < 0x80 ? (char)c : '\x80';
        advance(lexer);
    }
    buf[n] = 0;
    if (lexer->lookahead == '?' || lexer->lookahead == '!')
        return -1;
    return n;
}

// Words that can follow a finished expression. Seeing one means that no operand starts here, which
// both the command start and the endless marker rely on.
static const char* const trailing_keywords[] = {"end",    "then",   "else", "elsif", "when",
                                                "rescue", "ensure", "if",   "while", "in"};

static bool word_is_trailing_keyword(const char* word) {
    for (size_t i = 0; i < sizeof(trailing_keywords) / sizeof(trailing_keywords[0]); i++) {
        if (strcmp(word, trailing_keywords[i]) == 0)
            return true;
    }
    return false;
}

// Consulted only for words followed by "?" or "!". Each entry must fit the 15 characters that
// step_words reads.
static const char* const keywords[] = {
    "def",          "end",      "class",  "module", "enum",    "if",      "elsif",     "else",
    "then",         "while",    "for",    "in",     "case",    "when",    "begin",     "rescue",
    "ensure",       "raise",    "return", "yield",  "private", "public",  "protected", "alias",
    "alias_method", "property", "getter", "setter", "export",  "type",    "break",     "next",
    "retry",        "true",     "false",  "nil",    "self",    "require", "as"};

static bool word_is_keyword(const char* word) {
    for (size_t i = 0; i < sizeof(keywords) / sizeof(keywords[0]); i++) {
        if (strcmp(word, keywords[i]) == 0)
            return true;
    }
    return false;
}

// The lookahead is the character after an opening "/". Consumes input while it looks.
static bool regex_closes_on_line(TSLexer* lexer) {
    int32_t c = lexer->lookahead;
    // A slash followed by a blank, "=" or another slash is not taken as the start of a regular
    // expression here; callers handle those cases themselves.
    if (at_end(lexer) || c == '\t' || c == '\n' || c == ' ' || c == '/' || c == '=')
        return false;
    bool in_class = false;
    bool just_opened = false;
    bool colon_part = false;
    int32_t previous = 0;
    for (;;) {
        c = lexer->lookahead;
        if (at_end(lexer) || c == '\n')
            return false;
        if (c == '\\') {
            // An escaped character is passed over together with its backslash, so "\/" does not
            // close the expression and "\[" does not open a class.
            advance(lexer);
            if (!at_end(lexer))
                advance(lexer);
            continue;
        }
        if (!in_class) {
            // The closing slash is left as the lookahead; a caller that wants it in the token must
            // advance over it.
            if (c == '/')
                return true;
            if (c == '[') {
                // Inside a class a slash is ordinary: in "/[/]x/" the second slash is passed over
                // and the third one closes.
                in_class = true;
                just_opened = true;
                colon_part = false;
                previous = c;
                advance(lexer);
                continue;
            }
            previous = c;
            advance(lexer);
            continue;
        }
        if (c == '[') {
            advance(lexer);
            // Traces "[[:alpha:]]": the inner "[" followed by ":" sets colon_part, the first "]"
            // comes after ":" and ends only the named part, and the second "]" ends the class.
            if (lexer->lookahead == ':')
                colon_part = true;
            just_opened = false;
            previous = c;
            continue;
        }
        // just_opened stays set after "^", so the first "]" of "[^]a]" is a member of the class,
        // as it is in "[]a]".
        if (c == '^' && just_opened) {
            previous = c;
            advance(lexer);
            continue;
        }
        if (c == ']' && !just_opened) {
            if (!(colon_part && previous == ':'))
                in_class = false;
            colon_part = false;
            previous = c;
            advance(lexer);
            continue;
        }
        just_opened = false;
        previous = c;
        advance(lexer);
    }
}

void* tree_sitter_corvane_external_scanner_create(void) {
    return NULL;
}

void tree_sitter_corvane_external_scanner_destroy(void* payload) {
    (void)payload;
}

unsigned tree_sitter_corvane_external_scanner_serialize(void* payload, char* buffer) {
    (void)payload;
    (void)buffer;
    // Zero bytes, since there is nothing to restore when the parser resumes from an earlier point.
    return 0;
}

void tree_sitter_corvane_external_scanner_deserialize(void* payload, const char* buffer,
                                                      unsigned length) {
    (void)payload;
    (void)buffer;
    (void)length;
}

// Sets the symbol but not the token's end, which the caller must have marked already.
static bool accept(TSLexer* lexer, enum TokenType token) {
    lexer->result_symbol = token;
    return true;
}

// "=begin" up to the end of the "=end" line. An unterminated comment runs to the end of the
// input: declining there would let every later "=begin" line scan to the end again, which is
// quadratic in the number of such lines.
static bool scan_block_comment(TSLexer* lexer) {
    advance(lexer);
    const char* begin = "begin";
    for (int i = 0; i < 5; i++) {
        if (lexer->lookahead != begin[i])
            return false;
        advance(lexer);
    }
    // The blank is tested but not consumed: if it is the line break, the loop must see it to
    // recognise an "=end" on the very next line. A longer word such as "=beginning" is declined.
    if (!is_blank(lexer->lookahead))
        return false;
    // The column is tracked here: asking the lexer for it costs a walk back to the line start.
    bool line_start = false;
    for (;;) {
        if (at_end(lexer)) {
            lexer->mark_end(lexer);
            return accept(lexer, BLOCK_COMMENT);
        }
        if (line_start && lexer->lookahead == '=') {
            advance(lexer);
            line_start = false;
            const char* end = "end";
            int i = 0;
            while (i < 3 && lexer->lookahead == end[i]) {
                advance(lexer);
                i++;
            }
            if (i == 3 && (is_blank(lexer->lookahead) || at_end(lexer))) {
                while (!at_end(lexer) && lexer->lookahead != '\n')
                    advance(lexer);
                lexer->mark_end(lexer);
                return accept(lexer, BLOCK_COMMENT);
            }
            // The character that broke the match has not been read yet. Going round without
            // advancing lets a line break there count, so an "=end" after a line holding only "="
            // is still found.
            continue;
        }
        line_start = lexer->lookahead == '\n';
        advance(lexer);
    }
}

static bool scan_bare_parameter_start(TSLexer* lexer) {
    int32_t c = lexer->lookahead;
    // Marked before anything is read, so the token is empty and the parameter's own text is left
    // for the tokens after it.
    lexer->mark_end(lexer);
    if (c == '&' || c == '*' || c == '@') {
        advance(lexer);
        // A doubled sigil, as in "**" or "@@", is read as one.
        if (lexer->lookahead == c)
            advance(lexer);
        if (c == '*') {
            skip_spaces_and_tabs(lexer);
            // A lone "*" before a comma needs neither a name nor a colon.
            if (lexer->lookahead == ',')
                return accept(lexer, BARE_PARAMETER_START);
        }
    }
    while ((is_word_char(lexer->lookahead) || lexer->lookahead == '!' || lexer->lookahead == '?') &&
           !at_end(lexer)) {
        advance(lexer);
    }
    skip_spaces_and_tabs(lexer);
    // The colon decides: "a : Int" is accepted at "a", while "a + b" is declined.
    if (lexer->lookahead == ':')
        return accept(lexer, BARE_PARAMETER_START);
    return false;
}

// What the entry function learned from the blanks before the token. After "\n  x" both
// newline_seen and space_seen are set.
typedef struct {
    const bool* valid;
    bool newline_seen;
    bool space_seen;
    // Not the opposite of space_seen: a lone line break clears this flag and leaves space_seen
    // false.
    bool nothing_skipped;
} Scan;

static bool step_brackets(TSLexer* lexer, const Scan* s);
static bool step_words(TSLexer* lexer, const Scan* s);

// Where a command may start: after a name and a blank on the same line.
static bool scan_command_start(TSLexer* lexer, const Scan* s) {
    const bool* valid = s->valid;
    // COMMAND_START is an empty token placed before the argument, so the end is marked first.
    // Branches that accept a real token mark the end again after reading it.
    lexer->mark_end(lexer);
    int32_t c = lexer->lookahead;
    char word[16];
    if (is_lower(c)) {
        int n = read_word(lexer, word, 16);
        // Any word that cannot continue the statement starts an argument. That includes "iffy",
        // words too long for the buffer, those ending in "?" or "!", and a label such as "if:". A
        // bare "if" goes on to the modifier tests below.
        if (n <= 0 || !word_is_trailing_keyword(word) || lexer->lookahead == ':') {
            return accept(lexer, COMMAND_START);
        }
        if (valid[RESCUE_MODIFIER] && strcmp(word, "rescue") == 0) {
            lexer->mark_end(lexer);
            return accept(lexer, RESCUE_MODIFIER);
        }
        if (valid[IF_MODIFIER] && strcmp(word, "if") == 0) {
            lexer->mark_end(lexer);
            return accept(lexer, IF_MODIFIER);
        }
        if (valid[WHILE_MODIFIER] && strcmp(word, "while") == 0) {
            lexer->mark_end(lexer);
            return accept(lexer, WHILE_MODIFIER);
        }
        return false;
    }
    if (is_digit(c) || c == '_' || is_upper_ascii(c) || c > 0x7F)
        return accept(lexer, COMMAND_START);
    switch (c) {
    case '!':
        advance(lexer);
        // "!=" and "!~" are binary operators, so the name before them is an operand and not a
        // command.
        if (lexer->lookahead == '=' || lexer->lookahead == '~')
            return false;
        return accept(lexer, COMMAND_START);
    case '"':
    case '\'':
    case '@':
    case '[':
        return accept(lexer, COMMAND_START);
    case '.':
        advance(lexer);
        if (lexer->lookahead == '.')
            return accept(lexer, COMMAND_START);
        return false;
    case ':':
        advance(lexer);
        if (is_symbol_body_start(lexer->lookahead))
            return accept(lexer, COMMAND_START);
        return false;
    case '*':
        advance(lexer);
        if (lexer->lookahead == '*') {
            advance(lexer);
            // White space tells a splat from an operator: "foo **bar" starts a command and "foo **
            // bar" does not. An opening parenthesis does not count as a splat operand, here or
            // after a single "*".
            if (starts_sigil_operand(lexer->lookahead) && lexer->lookahead != '(') {
                return accept(lexer, COMMAND_START);
            }
            return false;
        }
        if (starts_sigil_operand(lexer->lookahead) && lexer->lookahead != '(') {
            return accept(lexer, COMMAND_START);
        }
        if (lexer->lookahead == '=')
            return false;
        // Reached for "foo * bar", where the star is the operator itself.
        if (valid[STAR]) {
            lexer->mark_end(lexer);
            return accept(lexer, STAR);
        }
        return false;
    case '/':
        advance(lexer);
        if (lexer->lookahead != '/') {
            // "foo /x/" passes a regular expression, while "foo / x" and a slash with no partner
            // on the line are declined.
            if (regex_closes_on_line(lexer))
                return accept(lexer, COMMAND_START);
            return false;
        }
        // Two slashes are either an empty regular expression or an operator. They are the former
        // when nothing that could be a right operand follows: "foo // if c" starts a command, "foo
        // // 2" does not.
        advance(lexer);
        skip_spaces_and_tabs(lexer);
        c = lexer->lookahead;
        if (at_end(lexer) || c == '\n' || c == '\r' || c == '#' || c == ')' || c == ',' ||
            c == ';' || c == ']' || c == '}') {
            return accept(lexer, COMMAND_START);
        }
        if (is_lower(c)) {
            int n = read_word(lexer, word, 16);
            if (n > 0 && word_is_trailing_keyword(word) && lexer->lookahead != ':') {
                return accept(lexer, COMMAND_START);
            }
        }
        return false;
    default:
        // Characters such as "(", "{" and "-" have not been consumed, so the ordinary steps can
        // still judge them.
        return step_brackets(lexer, s);
    }
}

// Steps 9 to 13: arrow, block brace, "*" and "/" operators, regular expressions.
static bool step_operators(TSLexer* lexer, const Scan* s) {
    const bool* valid = s->valid;
    bool newline_seen = s->newline_seen;
    bool nothing_skipped = s->nothing_skipped;
    int32_t c = lexer->lookahead;
    if (!newline_seen && valid[ARROW] && c == '-') {
        advance(lexer);
        if (lexer->lookahead != '>')
            return false;
        advance(lexer);
        lexer->mark_end(lexer);
        return accept(lexer, ARROW);
    }
    if (valid[BLOCK_OPEN] && !newline_seen && c == '{') {
        advance(lexer);
        lexer->mark_end(lexer);
        return accept(lexer, BLOCK_OPEN);
    }
    int32_t op = 0;
    if (valid[STAR] && c == '*') {
        op = '*';
    } else if (valid[SLASH] && nothing_skipped && c == '/') {
        op = '/';
    }
    if (op) {
        advance(lexer);
        // Declines "*=", "/=", "**" and "//", which are longer operators.
        if (lexer->lookahead == '=' || lexer->lookahead == op)
            return false;
        lexer->mark_end(lexer);
        // A star at the start of a line may continue the expression above or begin a splat. The
        // text after the next word decides: "*a, b = 1" stops at the comma and is declined. The
        // blanks passed over include line breaks.
        if (op == '*' && newline_seen) {
            skip_spaces_and_tabs(lexer);
            if (is_word_char(lexer->lookahead)) {
                char word[128];
                read_word(lexer, word, 128);
            }
            while (is_blank(lexer->lookahead))
                skip(lexer);
            if (lexer->lookahead == ',' || lexer->lookahead == '.' || lexer->lookahead == '=') {
                return false;
            }
            return accept(lexer, STAR);
        }
        return accept(lexer, op == '*' ? STAR : SLASH);
    }
    if (valid[REGEX] && c == '/') {
        advance(lexer);
        c = lexer->lookahead;
        if (at_end(lexer) || c == '\t' || c == ' ' || c == '/' || c == '=') {
            // With a blank after it, the slash is division if that is valid and no line break came
            // before, as in "a / b". "//" and "/=" are declined.
            if (newline_seen || !valid[SLASH] || c == '/' || c == '=')
                return false;
            lexer->mark_end(lexer);
            return accept(lexer, SLASH);
        }
        if (regex_closes_on_line(lexer)) {
            // The lookahead is still the closing slash. It is read first, then the lowercase
            // flags, so "/ab/im" is one token.
            advance(lexer);
            while (is_lower(lexer->lookahead))
                advance(lexer);
            lexer->mark_end(lexer);
            return accept(lexer, REGEX);
        }
        return false;
    }
    return false;
}

// Brackets that touch the preceding expression.
static bool step_brackets(TSLexer* lexer, const Scan* s) {
    const bool* valid = s->valid;
    int32_t c = lexer->lookahead;
    if (valid[BRACKET_OPEN] && c == '[') {
        advance(lexer);
        lexer->mark_end(lexer);
        return accept(lexer, BRACKET_OPEN);
    }
    if (valid[PAREN_OPEN] && c == '(') {
        advance(lexer);
        lexer->mark_end(lexer);
        return accept(lexer, PAREN_OPEN);
    }
    return step_words(lexer, s);
}

// Keyword-like words: modifiers, labels, suffixed keywords and the scanner-only keywords.
static bool step_words(TSLexer* lexer, const Scan* s) {
    const bool* valid = s->valid;
    bool newline_seen = s->newline_seen;
    int32_t c = lexer->lookahead;
    bool any_word = valid[MODULE_KEYWORD] || valid[PUBLIC_KEYWORD] || valid[PROTECTED_KEYWORD] ||
                    valid[ALIAS_KEYWORD] || valid[RESCUE_MODIFIER] || valid[IF_MODIFIER] ||
                    valid[WHILE_MODIFIER] || valid[LABEL_IDENTIFIER] || valid[SUFFIXED_KEYWORD];
    // Operators are tried only while nothing has been read. Once the letters of a word are
    // consumed the scan cannot step back, so everything below must accept or decline by itself.
    if (!(any_word && is_lower(c))) {
        return step_operators(lexer, s);
    }
    char word[16];
    int n = 0;
    while (is_word_char(lexer->lookahead) && !at_end(lexer)) {
        // Room is kept for the terminator; a word of 16 characters or more is declined, even
        // before a colon.
        if (n >= 15)
            return false;
        int32_t ch = lexer->lookahead;
        word[n++] = ch < 0x80 ? (char)ch : '\x80';
        advance(lexer);
    }
    word[n] = 0;
    if (lexer->lookahead == '?' || lexer->lookahead == '!') {
        // Lets a keyword with a suffix, such as "nil?", be read as one word; an ordinary name with
        // a suffix is declined here.
        if (!(valid[SUFFIXED_KEYWORD] && word_is_keyword(word)))
            return false;
        advance(lexer);
        lexer->mark_end(lexer);
        if (lexer->lookahead == '=') {
            advance(lexer);
            // The "=" belongs to what follows only in "==" or "=~": "nil?==x" is accepted and
            // "nil?=x" is declined.
            if (lexer->lookahead != '~' && lexer->lookahead != '=')
                return false;
        }
        return accept(lexer, SUFFIXED_KEYWORD);
    }
    // The token ends with the word; all that is read from here on only helps to decide.
    lexer->mark_end(lexer);
    if (valid[LABEL_IDENTIFIER] && lexer->lookahead == ':') {
        advance(lexer);
        // "if:" is a label, but in "if::X" the colons form a path separator, so the word is no
        // label. Labels come before modifiers, so a keyword can be a label where one is valid.
        if (lexer->lookahead == ':')
            return false;
        return accept(lexer, LABEL_IDENTIFIER);
    }
    // A modifier must share the line with the expression it follows; after a line break "if" and
    // "while" are not modifiers.
    if (!newline_seen && lexer->lookahead != ':') {
        if (valid[IF_MODIFIER] && strcmp(word, "if") == 0)
            return accept(lexer, IF_MODIFIER);
        if (valid[WHILE_MODIFIER] && strcmp(word, "while") == 0) {
            return accept(lexer, WHILE_MODIFIER);
        }
        if (valid[RESCUE_MODIFIER] && strcmp(word, "rescue") == 0) {
            return accept(lexer, RESCUE_MODIFIER);
        }
    }
    skip_spaces_and_tabs(lexer);
    c = lexer->lookahead;
    if (valid[MODULE_KEYWORD] && strcmp(word, "module") == 0) {
        // "module Foo" gives the keyword, while in "module = 1" the word is declined.
        if (is_unicode_uppercase(c))
            return accept(lexer, MODULE_KEYWORD);
        return false;
    }
    bool is_public = valid[PUBLIC_KEYWORD] && strcmp(word, "public") == 0;
    bool is_protected = valid[PROTECTED_KEYWORD] && strcmp(word, "protected") == 0;
    if (is_public || is_protected) {
        enum TokenType token = is_public ? PUBLIC_KEYWORD : PROTECTED_KEYWORD;
        // Standing alone on its line, or before a comment or a semicolon, the word is a keyword.
        // Otherwise it needs a symbol or one of the defining words below after it, so "public = 1"
        // is declined.
        if (at_end(lexer) || c == '\n' || c == '\r' || c == '#' || c == ';') {
            return accept(lexer, token);
        }
        if (c == ':') {
            advance(lexer);
            if (is_symbol_body_start(lexer->lookahead))
                return accept(lexer, token);
            return false;
        }
        if (is_lower(c)) {
            char next[16];
            int m = read_word(lexer, next, 16);
            if (m > 0 && (strcmp(next, "def") == 0 || strcmp(next, "getter") == 0 ||
                          strcmp(next, "setter") == 0 || strcmp(next, "property") == 0)) {
                return accept(lexer, token);
            }
        }
        return false;
    }
    if (valid[ALIAS_KEYWORD] && strcmp(word, "alias") == 0) {
        // The keyword needs a name or a symbol after it on the same line; "alias = 1" is declined.
        if (is_ascii_letter(c) || c == '_' || c > 0x7F)
            return accept(lexer, ALIAS_KEYWORD);
        if (c == ':') {
            advance(lexer);
            if (is_symbol_body_start(lexer->lookahead))
                return accept(lexer, ALIAS_KEYWORD);
        }
        return false;
    }
    return false;
}

// Where several tokens are valid at one place, the order of these tests picks the winner. Most
// branches return at once even when they decline, because the characters they read cannot be given
// back to a later test.
bool tree_sitter_corvane_external_scanner_scan(void* payload, TSLexer* lexer, const bool* valid) {
    (void)payload;
    Scan s = {valid, false, false, true};
    while (is_blank(lexer->lookahead) && !at_end(lexer)) {
        if (lexer->lookahead == '\n') {
            s.newline_seen = true;
        } else {
            // A carriage return counts as a space here; only "\n" sets newline_seen.
            s.space_seen = true;
        }
        s.nothing_skipped = false;
        skip(lexer);
    }
    int32_t c = lexer->lookahead;

    // Method-name suffix.
    if (s.nothing_skipped &&
        ((c == '?' && valid[QUESTION_SUFFIX]) || (c == '!' && valid[BANG_SUFFIX]))) {
        advance(lexer);
        lexer->mark_end(lexer);
        if (lexer->lookahead == '=') {
            advance(lexer);
            // Keeps "a!=b" a comparison: after "!" comes a single "=", so the suffix is declined.
            // In "a!==b" the "!" belongs to the name and "==" follows.
            if (lexer->lookahead != '~' && lexer->lookahead != '=')
                return false;
        }
        return accept(lexer, c == '?' ? QUESTION_SUFFIX : BANG_SUFFIX);
    }

    // The column is asked for last, after the cheap tests have ruled out nearly every position.
    if (c == '=' && valid[BLOCK_COMMENT] && lexer->get_column(lexer) == 0) {
        return scan_block_comment(lexer);
    }

    if (valid[BARE_PARAMETER_START] && s.space_seen && !s.newline_seen &&
        (is_ascii_letter(c) || c == '_' || c > 0x7F || c == '&' || c == '*' || c == '@')) {
        return scan_bare_parameter_start(lexer);
    }

    if (valid[ENDLESS_MARKER]) {
        // The marker is empty and is accepted when nothing that could be an operand follows: a
        // line break, the end of the input, a comma, a closing bracket, a comment or a trailing
        // keyword.
        lexer->mark_end(lexer);
        if (s.newline_seen || at_end(lexer) || c == '#' || c == ')' || c == ',' || c == ';' ||
            c == '}' || c == ']') {
            return accept(lexer, ENDLESS_MARKER);
        }
        if (is_lower(c)) {
            char word[16];
            int n = read_word(lexer, word, 16);
            if (n > 0 && word_is_trailing_keyword(word))
                return accept(lexer, ENDLESS_MARKER);
            return false;
        }
        // A slash may open a regular expression, so the marker is not decided by it and the later
        // steps judge it. Any other character means that an operand follows.
        if (c == '/') {
            if (valid[COMMAND_START] && s.space_seen)
                return scan_command_start(lexer, &s);
            return step_brackets(lexer, &s);
        }
        return false;
    }

    if (valid[COMMAND_START] && s.space_seen && !s.newline_seen) {
        return scan_command_start(lexer, &s);
    }
    // After a line break the bracket step is passed over, so "[" or "(" at the start of a line is
    // not accepted as BRACKET_OPEN or PAREN_OPEN.
    if (s.newline_seen)
        return step_words(lexer, &s);
    return step_brackets(lexer, &s);
}
