#include "gui/input.h"
#include "gui/app.h"
#include "gui/text.h"

#include <nlohmann/json.hpp>

namespace gui {

Point scroll_pixels(const ScrollDelta& d) {
    if (auto p = std::get_if<PixelDelta>(&d))
        return {p->x, p->y};
    auto& l = std::get<LineDelta>(d);
    return {l.x * 20, l.y * 20};
}

// ---- keystrokes ----

static bool is_named_key(std::string_view k) {
    static const char* names[] = {"left",      "right",  "up",       "down",  "home",
                                  "end",       "pageup", "pagedown", "enter", "escape",
                                  "backspace", "delete", "tab",      "space", "insert"};
    for (auto* n : names)
        if (k == n)
            return true;
    if (k.size() >= 2 && k[0] == 'f') {
        int n = 0;
        for (char c : k.substr(1)) {
            if (c < '0' || c > '9')
                return false;
            n = n * 10 + (c - '0');
        }
        return n >= 1 && n <= 12;
    }
    return false;
}

static bool valid_key(std::string_view k) {
    if (k.empty())
        return false;
    if (is_named_key(k))
        return true;
    size_t i = 0;
    char32_t c = decode_utf8(k, i);
    if (i != k.size())
        return false;
    if (c < 0x80) {
        if (c >= 'A' && c <= 'Z')
            return false; // letters are written lower-case
        return c > 0x20 && c < 0x7f;
    }
    return true; // a produced non-ASCII character
}

Result<Keystroke> Keystroke::parse(std::string_view text) {
    auto bad = [&] { return fail("invalid keystroke `" + std::string(text) + "`"); };
    Keystroke k;
    std::string_view rest = text;
    for (;;) {
        size_t dash = rest.find('-');
        if (dash == std::string_view::npos || dash == 0 || rest.size() == dash + 1) {
            // the key: "-" itself when the text ends in "--" (handled by dash == 0 with size 1)
            break;
        }
        std::string_view mod = rest.substr(0, dash);
        if (mod == "ctrl" || mod == "control")
            k.mods.control = true;
        else if (mod == "alt")
            k.mods.alt = true;
        else if (mod == "shift")
            k.mods.shift = true;
        else if (mod == "super")
            k.mods.super_key = true;
        else if (mod == "fn")
            k.mods.function = true;
        else if (mod == "cmd" || mod == "secondary" || mod == "platform") {
            k.mods.control = true;
            k.secondary_spelled = true;
        } else
            break; // not a modifier: the rest is the key
        rest = rest.substr(dash + 1);
    }
    if (rest.size() > 1 && rest.back() == '-' && rest[rest.size() - 2] == '-')
        return bad();
    if (!valid_key(rest))
        return bad();
    k.key = std::string(rest);
    return k;
}

Result<std::vector<Keystroke>> Keystroke::parse_sequence(std::string_view text) {
    std::vector<Keystroke> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        size_t j = i;
        while (j < text.size() && text[j] != ' ')
            ++j;
        if (j > i) {
            auto k = parse(text.substr(i, j - i));
            if (!k)
                return std::unexpected(k.error());
            out.push_back(std::move(*k));
        }
        i = j;
    }
    if (out.empty())
        return fail("invalid keystroke `" + std::string(text) + "`");
    return out;
}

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

static bool printable_non_letter(std::string_view k) {
    if (is_named_key(k))
        return false;
    size_t i = 0;
    char32_t c = decode_utf8(k, i);
    if (i != k.size())
        return false;
    return !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z');
}

bool Keystroke::matches(const Keystroke& typed) const {
    if (key != typed.key)
        return false;
    if (mods == typed.mods)
        return true;
    if (!mods.shift && typed.mods.shift && printable_non_letter(key)) {
        Modifiers m = typed.mods;
        m.shift = false;
        return m == mods;
    }
    return false;
}

// ---- actions ----

ActionTypeId action_type_id(std::string_view name) {
    // Two independent 64-bit FNV-1a variants make the 128-bit id.
    uint64_t a = 0xcbf29ce484222325ull, b = 0x84222325cbf29ce4ull;
    for (unsigned char c : name) {
        a = (a ^ c) * 0x100000001b3ull;
        b = (b ^ (c + 0x9e)) * 0x100000001b3ull;
        b ^= b >> 29;
    }
    return {a, b};
}

namespace {
struct Registry {
    std::map<std::string, ActionRegistry::Builder, std::less<>> builders;
    std::map<ActionTypeId, std::string> ids;
};
Registry& registry() {
    static Registry r;
    return r;
}
} // namespace

bool ActionRegistry::add(std::string_view name, Builder builder) {
    auto& r = registry();
    auto id = action_type_id(name);
    if (r.builders.count(name) || r.ids.count(id))
        panic("action registered twice: " + std::string(name));
    r.builders.emplace(std::string(name), std::move(builder));
    r.ids.emplace(id, std::string(name));
    return true;
}

Result<std::unique_ptr<Action>> ActionRegistry::build(std::string_view name,
                                                      const nlohmann::json* data) {
    auto& r = registry();
    auto it = r.builders.find(name);
    if (it == r.builders.end())
        return fail("no action named `" + std::string(name) + "`");
    return it->second(data);
}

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

KeyContext& KeyContext::add(std::string id) {
    if (!has(id))
        ids_.push_back(std::move(id));
    return *this;
}

KeyContext& KeyContext::set(std::string key, std::string value) {
    values_[std::move(key)] = std::move(value);
    return *this;
}

bool KeyContext::has(std::string_view id) const {
    return std::find(ids_.begin(), ids_.end(), id) != ids_.end() || values_.count(id) > 0;
}

std::optional<std::string_view> KeyContext::get(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return std::string_view(it->second);
}

// ---- predicates ----

struct ContextPredicate::Node {
    enum class Op { Ident, Eq, Ne, Not, And, Or, Child } op;
    std::string a, b;
    std::shared_ptr<const Node> l, r;
};

namespace {
using NodeP = std::shared_ptr<const ContextPredicate::Node>;
using Op = ContextPredicate::Node::Op;

struct Parser {
    std::string_view s;
    size_t i = 0;
    std::string error;

    void ws() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
    }
    bool eat(std::string_view t) {
        ws();
        if (s.substr(i, t.size()) == t) {
            i += t.size();
            return true;
        }
        return false;
    }
    std::optional<std::string> ident() {
        ws();
        size_t j = i;
        while (j < s.size() && (std::isalnum((unsigned char)s[j]) || s[j] == '_' || s[j] == '-' ||
                                s[j] == ':' || s[j] == '.'))
            ++j;
        if (j == i)
            return std::nullopt;
        std::string out(s.substr(i, j - i));
        i = j;
        return out;
    }
    NodeP make(Op op, std::string a = {}, std::string b = {}, NodeP l = {}, NodeP r = {}) {
        return std::make_shared<ContextPredicate::Node>(
            ContextPredicate::Node{op, std::move(a), std::move(b), l, r});
    }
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
        if (i < s.size() && s[i] == '!' && (i + 1 >= s.size() || s[i + 1] != '=')) {
            ++i;
            NodeP n = unary();
            return n ? make(Op::Not, {}, {}, n) : nullptr;
        }
        if (eat("(")) {
            NodeP n = child();
            if (!n || !eat(")"))
                return nullptr;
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

bool eval(const ContextPredicate::Node& n, std::span<const KeyContext> st, size_t i) {
    switch (n.op) {
    case Op::Ident:
        return st[i].has(n.a);
    case Op::Eq:
        return st[i].get(n.a) == std::optional<std::string_view>(n.b);
    case Op::Ne:
        return st[i].get(n.a) != std::optional<std::string_view>(n.b);
    case Op::Not:
        return !eval(*n.l, st, i);
    case Op::And:
        return eval(*n.l, st, i) && eval(*n.r, st, i);
    case Op::Or:
        return eval(*n.l, st, i) || eval(*n.r, st, i);
    case Op::Child:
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

Result<ContextPredicate> ContextPredicate::parse(std::string_view text) {
    Parser p{text};
    NodeP n = p.child();
    p.ws();
    if (!n || p.i != text.size())
        return fail("invalid context predicate `" + std::string(text) + "`");
    ContextPredicate c;
    c.root_ = n;
    return c;
}

bool ContextPredicate::eval_at(std::span<const KeyContext> stack, size_t i) const {
    return i < stack.size() && eval(*root_, stack, i);
}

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
    if (predicate && !predicate->empty()) {
        auto p = ContextPredicate::parse(*predicate);
        if (!p)
            return std::unexpected(p.error());
        b.predicate_ = std::move(*p);
    }
    return b;
}

KeyBinding::KeyBinding(const KeyBinding& o)
    : keystrokes_(o.keystrokes_), action_(o.action_ ? o.action_->clone() : nullptr),
      predicate_(o.predicate_) {}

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

void Keymap::add(std::vector<KeyBinding> b) {
    for (auto& x : b)
        bindings_.push_back(std::move(x));
}

std::vector<const KeyBinding*> Keymap::bindings_for(const Action& a) const {
    std::vector<const KeyBinding*> out;
    for (auto& b : bindings_)
        if (b.action().equals(a))
            out.push_back(&b);
    return out;
}

namespace {
std::optional<size_t> binding_depth(const KeyBinding& b, std::span<const KeyContext> stack) {
    if (!b.predicate())
        return 0;
    return b.predicate()->depth(stack);
}
struct Ranked {
    const KeyBinding* b;
    bool secondary;
    size_t depth;
    size_t order;
};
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
        if (!m.candidates.empty() && m.candidates.front()->action().equals(a))
            out.push_back(r.b);
    }
    return out;
}

} // namespace gui
