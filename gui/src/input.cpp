/*
 * Turns the text of key bindings into keystrokes, actions and context predicates, and finds which
 * bindings apply to typed keys. Keystroke parsing and a small recursive-descent predicate parser
 * feed KeyBinding::make, and a Keymap stores the results in the order they were added. To match,
 * the keymap compares typed strokes with each binding, evaluates its predicate against a stack of
 * key contexts with the outermost first, and ranks what remains. Actions are built by name from
 * one process-wide registry, which must hold an action before it can be built.
 */
#include "gui/input.h"
#include "base/hash.h"
#include "base/utf8.h"
#include "gui/app.h"
#include "gui/text.h"

#include <nlohmann/json.hpp>

namespace gui {

// A line counts as 20 pixels, so a line delta of 3 scrolls by 60; pixel deltas pass through
// unchanged.
Point scroll_pixels(const ScrollDelta& d) {
    if (auto p = std::get_if<PixelDelta>(&d))
        return {p->x, p->y};
    auto& l = std::get<LineDelta>(d);
    return {l.x * 20, l.y * 20};
}

// ---- keystrokes ----

namespace {

// The C locale's white space, which separates keystrokes and predicate tokens.
bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Folds only A to Z, so other bytes must be identical. The size test comes first because
// std::equal reads as many characters from b as a has.
bool ascii_iequals(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

static bool is_named_key(std::string_view k) {
    static const char* names[] = {"left",      "right",  "up",       "down",  "home",
                                  "end",       "pageup", "pagedown", "enter", "escape",
                                  "backspace", "delete", "tab",      "space", "insert"};
    for (auto* n : names)
        if (k == n)
            return true;
    // f1 to f12, written without leading zeros: a typed key is never "f01".
    if (k.size() < 2 || k.size() > 3 || k[0] != 'f' || k[1] == '0')
        return false;
    // The size test above leaves at most two digits, so n cannot overflow: "f12" gives 1 * 10 + 2
    // = 12, while "f13" is turned down by the final range test.
    int n = 0;
    for (char c : k.substr(1)) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= 12;
}

// Accepts a named key, one visible ASCII character or one character beyond ASCII. A space must be
// written "space", and a capital such as "A" is refused in favour of "shift-a".
static bool valid_key(std::string_view k) {
    if (k.size() == 1) {
        auto c = static_cast<unsigned char>(k[0]);
        return c > 0x20 && c < 0x7f && !(c >= 'A' && c <= 'Z'); // letters are written lower-case
    }
    if (is_named_key(k))
        return true;
    // One produced character beyond ASCII, as one well-formed sequence.
    std::optional<kiv::text::utf8::Decoded> c = kiv::text::utf8::decode_valid(k, 0);
    // The decoded length must cover the whole text, so a valid character followed by anything else
    // is not a key.
    return c && c->length == k.size() && c->code_point >= 0x80;
}

// Ignores ASCII case, so "Ctrl" and "ctrl" are the same. Three spellings give Secondary, which
// parse_explained turns into control plus a flag.
std::optional<Keystroke::ModifierName> Keystroke::modifier_named(std::string_view name) {
    static constexpr std::pair<std::string_view, ModifierName> names[] = {
        {"ctrl", ModifierName::Control},
        {"control", ModifierName::Control},
        {"alt", ModifierName::Alt},
        {"shift", ModifierName::Shift},
        {"super", ModifierName::Super},
        {"fn", ModifierName::Function},
        {"cmd", ModifierName::Secondary},
        {"secondary", ModifierName::Secondary},
        {"platform", ModifierName::Secondary},
    };
    for (const auto& [text, modifier] : names)
        if (ascii_iequals(name, text))
            return modifier;
    return std::nullopt;
}

// Cuts the text at each dash and takes the last piece as the key: "ctrl-shift-a" gives modifiers
// "ctrl" and "shift" and key "a". Nothing is validated here, and "ctrl-" yields an empty key for
// the caller to reject. The pieces are views into text, which must outlive them.
Keystroke::Parts Keystroke::split(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        size_t dash = text.find('-', start);
        if (dash == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, dash - start));
        start = dash + 1;
    }
    Parts parts;
    // Two empty pieces at the end mean that the key itself is a dash: "ctrl--" splits into "ctrl",
    // "" and "", and dropping the last two leaves the modifier "ctrl".
    if (pieces.size() >= 2 && pieces.back().empty() && pieces[pieces.size() - 2].empty()) {
        // "x--" ends in the key "-"; a lone "-" is that key with no modifiers.
        parts.key = text.substr(text.size() - 1);
        pieces.resize(pieces.size() - 2);
    } else {
        parts.key = pieces.back();
        pieces.pop_back();
    }
    parts.modifiers = std::move(pieces);
    return parts;
}

// Any run of white space counts as one separator, and leading or trailing space adds no empty
// stroke. The results are views into text.
std::vector<std::string_view> Keystroke::split_sequence(std::string_view text) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_ascii_space(text[i]))
            ++i;
        size_t j = i;
        while (j < text.size() && !is_ascii_space(text[j]))
            ++j;
        if (j > i)
            out.push_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

// Gives the specific reason for a failure. Modifiers are checked before the key, so a text with
// both wrong reports the first unknown modifier.
Result<Keystroke> Keystroke::parse_explained(std::string_view text) {
    Parts parts = split(text);
    Keystroke k;
    for (std::string_view modifier : parts.modifiers) {
        auto name = modifier_named(modifier);
        if (!name)
            return fail("unknown modifier `" + std::string(modifier) + "`");
        switch (*name) {
        case ModifierName::Control:
            k.mods.control = true;
            break;
        case ModifierName::Alt:
            k.mods.alt = true;
            break;
        case ModifierName::Shift:
            k.mods.shift = true;
            break;
        case ModifierName::Super:
            k.mods.super_key = true;
            break;
        case ModifierName::Function:
            k.mods.function = true;
            break;
        case ModifierName::Secondary:
            // Matching sees plain control, so "cmd-s" and "ctrl-s" accept the same typed key. The
            // flag keeps the spelling, which the keymap later uses to rank the binding higher.
            k.mods.control = true;
            k.secondary_spelled = true;
            break;
        }
    }
    if (parts.key.empty())
        return fail("`" + std::string(text) + "` has no key");
    if (!valid_key(parts.key))
        return fail("unknown key `" + std::string(parts.key) + "`");
    k.key = std::string(parts.key);
    return k;
}

Result<Keystroke> Keystroke::parse(std::string_view text) {
    auto k = parse_explained(text);
    if (!k)
        return fail("invalid keystroke `" + std::string(text) + "`");
    return k;
}

// Stops at the first bad stroke. Empty or blank text is an error too, so a successful result holds
// at least one keystroke.
Result<std::vector<Keystroke>> Keystroke::parse_sequence(std::string_view text) {
    std::vector<Keystroke> out;
    for (std::string_view stroke : split_sequence(text)) {
        auto k = parse(stroke);
        if (!k)
            return std::unexpected(k.error());
        out.push_back(std::move(*k));
    }
    if (out.empty())
        return fail("invalid keystroke `" + std::string(text) + "`");
    return out;
}

// Writes modifiers in a fixed order whatever order they were parsed in. The secondary spelling is
// not kept: "shift-cmd-a" comes back as "ctrl-shift-a".
std::string Keystroke::to_text() const {
    std::string s;
    if (mods.control)
        s += "ctrl-";
    if (mods.alt)
        s += "alt-";
    if (mods.shift)
        s += "shift-";
    if (mods.super_key)
        s += "super-";
    if (mods.function)
        s += "fn-";
    return s + key;
}

// True for exactly one code point that is not an ASCII letter. Letters beyond ASCII count as
// non-letters here.
static bool printable_non_letter(std::string_view k) {
    if (is_named_key(k))
        return false;
    size_t i = 0;
    char32_t c = decode_utf8(k, i);
    if (i != k.size())
        return false;
    return !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z');
}

// Called on the binding's keystroke with the typed one as argument, and the two roles are not
// interchangeable. The secondary_spelled flag plays no part.
bool Keystroke::matches(const Keystroke& typed) const {
    if (key != typed.key)
        return false;
    if (mods == typed.mods)
        return true;
    // Shift may be needed just to produce a symbol, so a binding for "ctrl-?" accepts ctrl and
    // shift typed with "?". Letters get no such allowance: "a" does not match "shift-a".
    if (!mods.shift && typed.mods.shift && printable_non_letter(key)) {
        Modifiers m = typed.mods;
        m.shift = false;
        return m == mods;
    }
    return false;
}

// ---- actions ----

ActionTypeId action_type_id(std::string_view name) {
    // FNV-1a and an independent variant of it make the 128-bit id.
    uint64_t b = 0x84222325cbf29ce4ull;
    // The id is computed from the bytes of the name alone, so renaming an action changes its id.
    for (unsigned char c : name) {
        b = kiv::fnv1a_mix(b, c + 0x9e);
        b ^= b >> 29;
    }
    return {kiv::fnv1a(name), b};
}

namespace {
// Builders are found by name, while ids serves to detect clashes. The transparent std::less<>
// allows lookup by string_view without building a string.
struct Registry {
    std::map<std::string, ActionRegistry::Builder, std::less<>> builders;
    std::map<ActionTypeId, std::string> ids;
};
Registry& registry() {
    // Constructed on first use, so registrations that run during static initialization find it
    // ready whatever order the source files initialize in.
    static Registry r;
    return r;
}
} // namespace

bool ActionRegistry::add(std::string_view name, Builder builder) {
    auto& r = registry();
    auto id = action_type_id(name);
    // Testing the id as well as the name also catches two different names that hash to the same
    // id.
    if (r.builders.count(name) || r.ids.count(id))
        panic("action registered twice: " + std::string(name));
    r.builders.emplace(std::string(name), std::move(builder));
    r.ids.emplace(id, std::string(name));
    return true;
}

// An unknown name is an ordinary error for the caller to handle. The data pointer goes to the
// builder as it is, so the builder must cope with null if callers pass it.
Result<std::unique_ptr<Action>> ActionRegistry::build(std::string_view name,
                                                      const nlohmann::json* data) {
    auto& r = registry();
    auto it = r.builders.find(name);
    if (it == r.builders.end())
        return fail("no action named `" + std::string(name) + "`");
    return it->second(data);
}

// The names come out sorted, because the map is ordered by name.
std::vector<std::string> ActionRegistry::names() {
    std::vector<std::string> out;
    for (auto& [n, b] : registry().builders)
        out.push_back(n);
    return out;
}

GUI_REGISTER_ACTION(Unbound);

// ---- key contexts ----

KeyContext KeyContext::parse(std::string_view text) {
    KeyContext c;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        size_t j = i;
        while (j < text.size() && text[j] != ' ')
            ++j;
        if (j > i) {
            std::string_view word = text.substr(i, j - i);
            // Only the first equals sign splits the word: "mode=full" sets mode to "full", and
            // "a=b=c" sets a to "b=c". A word without one becomes a plain identifier.
            size_t eq = word.find('=');
            if (eq == std::string_view::npos)
                c.add(std::string(word));
            else
                c.set(std::string(word.substr(0, eq)), std::string(word.substr(eq + 1)));
        }
        i = j;
    }
    return c;
}

// Does nothing if the name is already present, even as a key with a value, since has looks at
// both.
KeyContext& KeyContext::add(std::string id) {
    if (!has(id))
        ids_.push_back(std::move(id));
    return *this;
}

KeyContext& KeyContext::set(std::string key, std::string value) {
    values_[std::move(key)] = std::move(value);
    return *this;
}

// A key that has a value also counts as an identifier, so a context with "mode=full" satisfies the
// predicate `mode`.
bool KeyContext::has(std::string_view id) const {
    return std::find(ids_.begin(), ids_.end(), id) != ids_.end() || values_.count(id) > 0;
}

// The view points at the stored string, so it must not be used after that value is replaced or the
// context is gone.
std::optional<std::string_view> KeyContext::get(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return std::string_view(it->second);
}

// ---- predicates ----

struct ContextPredicate::Node {
    // Ident uses only a; Eq and Ne compare the value of key a with b; Not uses only l; And, Or and
    // Child use both l and r.
    enum class Op { Ident, Eq, Ne, Not, And, Or, Child } op;
    std::string a, b;
    std::shared_ptr<const Node> l, r;
};

namespace {
using NodeP = std::shared_ptr<const ContextPredicate::Node>;
using Op = ContextPredicate::Node::Op;

// The first problem met is kept in `error`; every failing rule then returns null.
//
// The rules recurse for each `(` and `!`, and evaluating and freeing a predicate recurse along
// its tree, so a text from the user's configuration could exhaust the stack: nesting and the
// number of terms are bounded far above any real predicate.
struct Parser {
    static constexpr int MAX_NESTING = 64;
    static constexpr size_t MAX_TERMS = 256;

    std::string_view s;
    size_t i = 0;
    std::string error;
    // Counts the unary calls now active, so it falls again as they return.
    int nesting = 0;
    // Counts over the whole text and never falls. A chain such as `a && b && c` builds a tree that
    // deepens to the left without any nesting, so this is the count that bounds its depth.
    size_t terms = 0;

    void ws() {
        while (i < s.size() && is_ascii_space(s[i]))
            ++i;
    }
    // Skips white space even when the token is not there, but moves past the token only on a
    // match, so callers can try one token after another.
    bool eat(std::string_view t) {
        ws();
        if (s.substr(i, t.size()) == t) {
            i += t.size();
            return true;
        }
        return false;
    }
    NodeP failed(std::string message) {
        if (error.empty())
            error = std::move(message);
        return nullptr;
    }
    std::optional<std::string> ident() {
        ws();
        size_t j = i;
        // Dashes, colons and dots belong to identifiers, so `a-b` is one name. The cast is needed
        // because std::isalnum is undefined for negative char values.
        while (j < s.size() && (std::isalnum((unsigned char)s[j]) || s[j] == '_' || s[j] == '-' ||
                                s[j] == ':' || s[j] == '.'))
            ++j;
        if (j == i) {
            failed(i == s.size() ? "expected an identifier at the end"
                                 : "expected an identifier at `" + std::string(s.substr(i)) + "`");
            return std::nullopt;
        }
        std::string out(s.substr(i, j - i));
        i = j;
        return out;
    }
    NodeP make(Op op, std::string a = {}, std::string b = {}, NodeP l = {}, NodeP r = {}) {
        bool term = op == Op::Ident || op == Op::Eq || op == Op::Ne;
        if (term && ++terms > MAX_TERMS)
            return failed("more than " + std::to_string(MAX_TERMS) + " terms");
        return std::make_shared<ContextPredicate::Node>(
            ContextPredicate::Node{op, std::move(a), std::move(b), l, r});
    }
    NodeP whole() {
        ws();
        if (i == s.size())
            return failed("empty context");
        NodeP n = child();
        ws();
        // A complete expression must use up the text: `a b` parses `a` and then fails with an
        // unexpected `b` at offset 2.
        if (n && i != s.size())
            return failed("unexpected `" + std::string(s.substr(i)) + "` at offset " +
                          std::to_string(i));
        return n;
    }
    // The loosest-binding rule; disj, conj and unary bind tighter in turn. So `a > b || c` means
    // `a > (b || c)`, and `a > b > c` groups as `(a > b) > c`.
    NodeP child() {
        NodeP l = disj();
        while (l && eat(">")) {
            NodeP r = disj();
            if (!r)
                return nullptr;
            l = make(Op::Child, {}, {}, l, r);
        }
        return l;
    }
    NodeP disj() {
        NodeP l = conj();
        while (l && eat("||")) {
            NodeP r = conj();
            if (!r)
                return nullptr;
            l = make(Op::Or, {}, {}, l, r);
        }
        return l;
    }
    NodeP conj() {
        NodeP l = unary();
        while (l && eat("&&")) {
            NodeP r = unary();
            if (!r)
                return nullptr;
            l = make(Op::And, {}, {}, l, r);
        }
        return l;
    }
    NodeP unary() {
        ws();
        // Tested before the count goes up, so 64 calls may be active and the next one fails. The
        // innermost term takes a call itself, which leaves room for 63 parentheses around it.
        if (nesting == MAX_NESTING)
            return failed("nested more than " + std::to_string(MAX_NESTING) + " deep at offset " +
                          std::to_string(i));
        // The destructor lowers the count on every return path, including the failures.
        struct Level {
            int& nesting;
            explicit Level(int& n) : nesting(++n) {}
            ~Level() { --nesting; }
        } level(nesting);
        if (i < s.size() && s[i] == '!') {
            // Without this test `!= b` would be read as a negation and the error would blame the
            // `=`.
            if (i + 1 < s.size() && s[i + 1] == '=')
                return failed("unexpected `!=` at offset " + std::to_string(i));
            ++i;
            // The operand takes in a whole comparison, so `!a == b` means `!(a == b)`.
            NodeP n = unary();
            return n ? make(Op::Not, {}, {}, n) : nullptr;
        }
        if (eat("(")) {
            NodeP n = child();
            if (!n)
                return nullptr;
            if (!eat(")"))
                return failed("missing `)` at offset " + std::to_string(i));
            return n;
        }
        auto id = ident();
        if (!id)
            return nullptr;
        if (eat("==")) {
            auto v = ident();
            return v ? make(Op::Eq, *id, *v) : nullptr;
        }
        if (eat("!=")) {
            auto v = ident();
            return v ? make(Op::Ne, *id, *v) : nullptr;
        }
        return make(Op::Ident, *id);
    }
};

// Evaluates the tree at level i of the stack. The index is not checked here, so callers must keep
// i below st.size().
bool eval(const ContextPredicate::Node& n, std::span<const KeyContext> st, size_t i) {
    switch (n.op) {
    case Op::Ident:
        return st[i].has(n.a);
    case Op::Eq:
        return st[i].get(n.a) == std::optional<std::string_view>(n.b);
    case Op::Ne:
        // A missing key gives nullopt, which differs from any value, so `mode != full` also holds
        // at a level that has no mode.
        return st[i].get(n.a) != std::optional<std::string_view>(n.b);
    case Op::Not:
        return !eval(*n.l, st, i);
    case Op::And:
        return eval(*n.l, st, i) && eval(*n.r, st, i);
    case Op::Or:
        return eval(*n.l, st, i) || eval(*n.r, st, i);
    case Op::Child:
        // The right side must hold at this very level and the left at some level further out, not
        // necessarily the next one. With levels a, x, b, the predicate `a > b` holds at index 2
        // because `a` holds at index 0.
        if (!eval(*n.r, st, i))
            return false;
        for (size_t j = 0; j < i; ++j)
            if (eval(*n.l, st, j))
                return true;
        return false;
    }
    return false;
}
} // namespace

Result<ContextPredicate> ContextPredicate::parse_explained(std::string_view text) {
    Parser p{text};
    NodeP n = p.whole();
    if (!n)
        return fail(std::move(p.error));
    ContextPredicate c;
    c.root_ = n;
    return c;
}

Result<ContextPredicate> ContextPredicate::parse(std::string_view text) {
    auto c = parse_explained(text);
    if (!c)
        return fail("invalid context predicate `" + std::string(text) + "`");
    return c;
}

// An index past the end gives false, not an error. The predicate must come from a successful
// parse, since root_ is dereferenced.
bool ContextPredicate::eval_at(std::span<const KeyContext> stack, size_t i) const {
    return i < stack.size() && eval(*root_, stack, i);
}

// Searches from the innermost level outwards and returns a one-based depth: a match at index 1
// gives 2.
std::optional<size_t> ContextPredicate::depth(std::span<const KeyContext> stack) const {
    for (size_t i = stack.size(); i-- > 0;)
        if (eval(*root_, stack, i))
            return i + 1;
    return std::nullopt;
}

// ---- bindings and keymap ----

Result<KeyBinding> KeyBinding::make(std::string_view keystrokes, std::unique_ptr<Action> action,
                                    std::optional<std::string_view> predicate) {
    KeyBinding b;
    auto seq = Keystroke::parse_sequence(keystrokes);
    if (!seq)
        return std::unexpected(seq.error());
    b.keystrokes_ = std::move(*seq);
    b.action_ = std::move(action);
    // An empty predicate is treated as none at all, so the binding applies in any context instead
    // of failing to parse.
    if (predicate && !predicate->empty()) {
        auto p = ContextPredicate::parse(*predicate);
        if (!p)
            return std::unexpected(p.error());
        b.predicate_ = std::move(*p);
    }
    return b;
}

// The action is uniquely owned, so a copy needs its own clone; a null action stays null.
KeyBinding::KeyBinding(const KeyBinding& o)
    : keystrokes_(o.keystrokes_), action_(o.action_ ? o.action_->clone() : nullptr),
      predicate_(o.predicate_) {}

// One stroke spelled this way is enough to lift the whole binding in the ranking.
bool KeyBinding::secondary_spelled() const {
    for (auto& k : keystrokes_)
        if (k.secondary_spelled)
            return true;
    return false;
}

std::string KeyBinding::keystrokes_text() const {
    std::string s;
    for (auto& k : keystrokes_) {
        if (!s.empty())
            s += ' ';
        s += k.to_text();
    }
    return s;
}

// Order matters: between bindings of equal rank, the one added later wins.
void Keymap::add(std::vector<KeyBinding> b) {
    for (auto& x : b)
        bindings_.push_back(std::move(x));
}

// Ignores contexts and shadowing; bindings_holding takes both into account. The pointers refer to
// elements of bindings_, so they last only as long as those stay in place.
std::vector<const KeyBinding*> Keymap::bindings_for(const Action& a) const {
    std::vector<const KeyBinding*> out;
    for (auto& b : bindings_)
        if (b.action().equals(a))
            out.push_back(&b);
    return out;
}

namespace {
// A level's rank: deeper levels rank higher, and a text field's level ranks just below the
// level around it (between that level and the one above).
size_t level_rank(std::span<const KeyContext> stack, size_t i) {
    // For three levels whose last is a text field the ranks are 2, 4 and 3, so the field falls
    // between the two around it. Index 0 has no level around it and keeps the normal rank. No rank
    // is below 1, so a predicate that holds beats having none.
    if (i > 0 && stack[i].is_text_field())
        return 2 * i - 1;
    return 2 * (i + 1);
}
// The best rank of the levels where the binding holds: 0 without a predicate, none when it
// holds nowhere.
std::optional<size_t> binding_depth(const KeyBinding& b, std::span<const KeyContext> stack) {
    if (!b.predicate())
        return 0;
    std::optional<size_t> best;
    // Each level is tried, because the deepest one that holds may be a text field and rank below
    // its parent.
    for (size_t i = 0; i < stack.size(); ++i)
        if (b.predicate()->eval_at(stack, i))
            best = std::max(best.value_or(0), level_rank(stack, i));
    return best;
}
struct Ranked {
    const KeyBinding* b;
    bool secondary;
    size_t depth;
    size_t order;
};
// The secondary spelling outweighs depth: "cmd-s" without a predicate comes before "ctrl-s" bound
// at the deepest level. After that, deeper levels win, then later additions.
void rank(std::vector<Ranked>& v) {
    std::stable_sort(v.begin(), v.end(), [](const Ranked& x, const Ranked& y) {
        if (x.secondary != y.secondary)
            return x.secondary;
        if (x.depth != y.depth)
            return x.depth > y.depth;
        return x.order > y.order;
    });
}
} // namespace

// Sorts bindings that hold in this stack into two kinds: those whose strokes are all typed become
// candidates, best first, and longer ones that begin with the typed strokes set pending.
KeymapMatch Keymap::match(std::span<const Keystroke> strokes,
                          std::span<const KeyContext> stack) const {
    KeymapMatch m;
    std::vector<Ranked> full;
    for (size_t i = 0; i < bindings_.size(); ++i) {
        auto& b = bindings_[i];
        auto& ks = b.keystrokes();
        if (ks.size() < strokes.size())
            continue;
        bool prefix = true;
        for (size_t j = 0; j < strokes.size() && prefix; ++j)
            prefix = ks[j].matches(strokes[j]);
        if (!prefix)
            continue;
        auto depth = binding_depth(b, stack);
        if (!depth)
            continue;
        // With "ctrl-k" and "ctrl-k ctrl-s" bound, typing ctrl-k gives a candidate and also sets
        // pending. A longer Unbound binding does not, as there is no action to wait for.
        if (ks.size() == strokes.size())
            full.push_back({&b, b.secondary_spelled(), *depth, i});
        else if (b.action().type() != typeid(Unbound))
            m.pending = true;
    }
    rank(full);
    for (auto& r : full)
        m.candidates.push_back(r.b);
    return m;
}

// Lists the bindings that would really trigger the action here, best first, by running each one's
// own strokes back through match.
std::vector<const KeyBinding*> Keymap::bindings_holding(const Action& a,
                                                        std::span<const KeyContext> stack) const {
    std::vector<Ranked> v;
    for (size_t i = 0; i < bindings_.size(); ++i) {
        auto& b = bindings_[i];
        if (!b.action().equals(a))
            continue;
        if (auto d = binding_depth(b, stack))
            v.push_back({&b, b.secondary_spelled(), *d, i});
    }
    rank(v);
    std::vector<const KeyBinding*> out;
    for (auto& r : v) {
        // A binding is shadowed when a better binding for the same strokes maps elsewhere.
        auto m = match(r.b->keystrokes(), stack);
        // Compares actions, not bindings, so a binding stays listed when the winner is another
        // binding for an equal action. An Unbound winner removes it.
        if (!m.candidates.empty() && m.candidates.front()->action().equals(a))
            out.push_back(r.b);
    }
    return out;
}

} // namespace gui
