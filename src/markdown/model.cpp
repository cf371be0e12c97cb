/*
 * Implements the copy-on-write handles of document blocks, and the comparing and addressing of
 * request references. Copied blocks share one value, and each handle adds its own line shift.
 * Every change goes through own(), which first unshares the value and writes the shift in, one
 * nesting level at a time. Equality and shared_ends() use the sharing to avoid deep comparisons.
 */
#include "markdown/model.h"

#include "base/strings.h"

#include <functional>

namespace kiv::markdown::render {

// Written out: clang recurses without end when it defaults the comparisons of these types that
// hold blocks.
bool operator==(const Quote& a, const Quote& b) {
    return a.line == b.line && a.children == b.children;
}
bool operator==(const Callout& a, const Callout& b) {
    return a.line == b.line && a.kind == b.kind && a.title == b.title && a.children == b.children;
}
bool operator==(const List& a, const List& b) {
    return a.line == b.line && a.ordered == b.ordered && a.start == b.start && a.items == b.items;
}
bool operator==(const Footnote& a, const Footnote& b) {
    return a.line == b.line && a.name == b.name && a.children == b.children;
}

std::uint64_t Block::line() const {
    return std::visit([](const auto& b) { return b.line; }, *value_) + shift_;
}

void Block::set_line(std::uint64_t line) {
    // Compared first, so setting the line already in force does not copy a shared value. Only the
    // block's own line is set; nested blocks keep theirs.
    if (this->line() != line)
        std::visit([line](auto& b) { b.line = line; }, own());
}

Block::Value& Block::own(bool container) {
    // Only this handle sees an unshared value, so changing it in place is safe on any thread.
    if (value_.use_count() != 1)
        value_ = std::make_shared<Value>(*value_);
    if (shift_ != 0) {
        // One level is written; the handles inside take the shift on as their own.
        const std::uint64_t by = shift_;
        shift_ = 0;
        std::visit(
            [by](auto& b) {
                b.line += by;
                using T = std::decay_t<decltype(b)>;
                // List items are plain structs without a shift, so their line is written directly,
                // while the blocks in them only have their handles adjusted.
                if constexpr (std::is_same_v<T, List>) {
                    for (ListItem& item : b.items) {
                        item.line += by;
                        for (Block& child : item.blocks)
                            child.shift_ += by;
                    }
                } else if constexpr (requires { b.children; }) {
                    for (Block& child : b.children)
                        child.shift_ += by;
                }
            },
            *value_);
    }
    if (container)
        flags_ = FILES | DIAGRAMS;
    return *value_;
}

bool operator==(const Block& a, const Block& b) {
    // With one value in common, only the shifts can make the lines differ.
    if (a.value_ == b.value_)
        return a.shift_ == b.shift_;
    if (a.kind_ != b.kind_)
        return false;
    if (a.shift_ == b.shift_)
        return *a.value_ == *b.value_;
    // Lines stored against different shifts: compared with the shifts written in.
    Block x = a, y = b;
    // The copies x and y share their values with a and b, so own() clones before it writes and the
    // operands stay untouched.
    return x.own() == y.own();
}

std::pair<std::size_t, std::size_t> shared_ends(const Doc& old, const Doc& doc) {
    const std::size_t n_old = old.blocks.size(), n_new = doc.blocks.size();
    const std::size_t n = std::min(n_old, n_new);
    std::size_t lead = 0;
    // Line shifts are ignored here, so a block that only moved still counts as shared.
    while (lead < n && doc.blocks[lead].shares_value(old.blocks[lead]))
        ++lead;
    std::size_t tail = 0;
    // The limit n - lead keeps a block from being counted at both ends: once the leading run
    // covers the shorter document, the tail is 0.
    while (tail < n - lead &&
           doc.blocks[n_new - 1 - tail].shares_value(old.blocks[n_old - 1 - tail]))
        ++tail;
    return {lead, tail};
}

std::size_t TaskRefHash::operator()(const TaskRef& r) const {
    std::size_t h = std::hash<std::string>()(r.text);
    h ^= std::hash<std::uint64_t>()(r.number) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h ^ (static_cast<std::size_t>(r.kind) << 1);
}

namespace {

// The address with its scheme part removed: the text after "://", or the whole address.
std::string_view after_scheme(std::string_view address) {
    std::size_t at = address.find("://");
    return at == std::string_view::npos ? address : address.substr(at + 3);
}

} // namespace

std::optional<std::string> TaskRef::url() const {
    if (kind != Kind::PrAt && kind != Kind::MrAt)
        return std::nullopt;
    if (text.starts_with('/'))
        return std::nullopt;
    // An address host/o/r without a scheme gets https, and request 7 then adds /pull/7 or
    // /-/merge_requests/7.
    std::string out = text.find("://") == std::string::npos ? "https://" : "";
    out += text;
    out += kind == Kind::PrAt ? "/pull/" : "/-/merge_requests/";
    out += std::to_string(number);
    return out;
}

bool TaskRef::names(const std::optional<std::string>& host,
                    const std::optional<std::string>& path) const {
    if (kind != Kind::PrAt && kind != Kind::MrAt)
        return false;
    if (!host || !path)
        return false;
    std::string_view rest = after_scheme(text);
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        return false;
    std::string_view h = rest.substr(0, slash);
    // A site-relative address such as /o/r has an empty host part and fits any host, so its path
    // alone decides.
    if (!h.empty() && !ascii_iequals(h, *host))
        return false;
    // The whole remainder must match, apart from ASCII case; a trailing slash or further segment
    // on one side makes it differ.
    return ascii_iequals(rest.substr(slash + 1), *path);
}

} // namespace kiv::markdown::render
