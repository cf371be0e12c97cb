#include "markdown/diff.h"

#include "base/strings.h"
#include "markdown/convert.h"
#include "markdown/words.h"
#include "text/diff.h"

#include <list>
#include <mutex>
#include <unordered_map>

namespace kiv::markdown::diff {

namespace {

// Slides each run of changed items as far as equal neighbours allow, first up and then down,
// joining runs that meet; the unchanged items keep the same keys in the same order, so pairing
// them afterwards stays a valid alignment.
void compact(std::vector<bool>& changed, const std::vector<std::uint32_t>& keys) {
    std::size_t n = keys.size();
    std::size_t s = 0;
    while (s < n) {
        if (!changed[s]) {
            ++s;
            continue;
        }
        std::size_t e = s;
        while (e < n && changed[e])
            ++e;
        while (s > 0 && !changed[s - 1] && keys[s - 1] == keys[e - 1]) {
            changed[s - 1] = true;
            changed[e - 1] = false;
            --s;
            --e;
            while (s > 0 && changed[s - 1])
                --s;
        }
        while (e < n && !changed[e] && keys[s] == keys[e]) {
            changed[s] = false;
            changed[e] = true;
            ++s;
            ++e;
            while (e < n && changed[e])
                ++e;
        }
        s = e;
    }
}

// Recent renderings, most recent first. The review view renders the same texts again whenever it
// reloads; a text is compared byte for byte, the hash only picks the candidates.
class RenderedCache {
public:
    std::optional<Rendered> find(std::string_view text, std::size_t hash) {
        std::lock_guard held(lock_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->hash == hash && it->text == text) {
                entries_.splice(entries_.begin(), entries_, it);
                return entries_.front().rendered;
            }
        return std::nullopt;
    }

    void add(std::string_view text, std::size_t hash, Rendered rendered) {
        std::lock_guard held(lock_);
        entries_.push_front({std::string(text), hash, std::move(rendered)});
        bytes_ += text.size();
        // The two latest stay whatever their size, so one diff of two long texts is reused.
        while (entries_.size() > 2 && (bytes_ > MAX_BYTES || entries_.size() > MAX_ENTRIES)) {
            bytes_ -= entries_.back().text.size();
            entries_.pop_back();
        }
    }

private:
    static constexpr std::size_t MAX_BYTES = 4 * 1024 * 1024;
    static constexpr std::size_t MAX_ENTRIES = 32;
    struct Entry {
        std::string text;
        std::size_t hash;
        Rendered rendered;
    };
    std::mutex lock_; // callers may diff on any thread
    std::list<Entry> entries_;
    std::size_t bytes_ = 0;
};

RenderedCache& recent_renderings() {
    static RenderedCache cache;
    return cache;
}

} // namespace

std::vector<std::string> block_keys(std::string_view text, const render::Doc& doc) {
    std::vector<std::string_view> lines = split_lines(text, LineEnds::drop_cr_lf);
    std::vector<std::string> keys;
    keys.reserve(doc.block_lines.size());
    for (auto [first, last] : doc.block_lines) {
        std::string key;
        if (!lines.empty())
            last = std::min<std::uint64_t>(last, lines.size() - 1);
        for (std::uint64_t l = first; !lines.empty() && l <= last; ++l)
            append_words(key, lines[l]);
        keys.push_back(std::move(key));
    }
    return keys;
}

std::vector<BlockOp> align(const std::vector<std::string>& old_keys,
                           const std::vector<std::string>& new_keys) {
    std::unordered_map<std::string_view, std::uint32_t> ids;
    auto intern = [&](const std::vector<std::string>& keys) {
        std::vector<std::uint32_t> out;
        out.reserve(keys.size());
        for (const std::string& k : keys)
            out.push_back(ids.try_emplace(k, static_cast<std::uint32_t>(ids.size())).first->second);
        return out;
    };
    std::vector<std::uint32_t> a = intern(old_keys), b = intern(new_keys);
    text::Diff d = text::diff_tokens(a, b);
    std::vector<bool> ca(a.size(), false), cb(b.size(), false);
    for (const text::DiffOp& op : d.ops) {
        if (op.tag == text::DiffTag::Equal)
            continue;
        for (std::size_t i = 0; i < op.old_len; ++i)
            ca[op.old_start + i] = true;
        for (std::size_t i = 0; i < op.new_len; ++i)
            cb[op.new_start + i] = true;
    }
    compact(ca, a);
    compact(cb, b);
    std::vector<BlockOp> ops;
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        if (i < a.size() && j < b.size() && !ca[i] && !cb[j]) {
            std::size_t i0 = i, j0 = j;
            while (i < a.size() && j < b.size() && !ca[i] && !cb[j]) {
                ++i;
                ++j;
            }
            ops.push_back({BlockOp::Kind::Equal, {i0, i}, {j0, j}});
            continue;
        }
        std::size_t i0 = i, j0 = j;
        while (i < a.size() && ca[i])
            ++i;
        while (j < b.size() && cb[j])
            ++j;
        // One side ran out while the other still has unchanged items: they cannot pair, so they
        // count as changed (only possible if the two unchanged sequences disagreed).
        if (i == i0 && j == j0) {
            if (i < a.size())
                ++i;
            else
                ++j;
        }
        BlockOp::Kind kind = i > i0 && j > j0 ? BlockOp::Kind::Replace
                             : i > i0         ? BlockOp::Kind::Delete
                                              : BlockOp::Kind::Insert;
        ops.push_back({kind, {i0, i}, {j0, j}});
    }
    return ops;
}

BlockDiff block_diff(std::string_view old_text, std::string_view new_text,
                     render::HighlightCache& highlights) {
    Rendered old_side = rendered_for_diff(old_text, highlights);
    Rendered new_side = rendered_for_diff(new_text, highlights);
    BlockDiff out;
    out.ops = align(*old_side.keys, *new_side.keys);
    out.old = std::move(old_side.doc);
    out.new_ = std::move(new_side.doc);
    return out;
}

Rendered rendered_for_diff(std::string_view text, render::HighlightCache& highlights) {
    const std::size_t hash = std::hash<std::string_view>{}(text);
    if (std::optional<Rendered> known = recent_renderings().find(text, hash))
        return *known;
    auto doc = std::make_shared<const render::Doc>(
        render::parse_with_roots(text, highlights, {}, render::TextOrigin::Host));
    Rendered out{doc, std::make_shared<const std::vector<std::string>>(block_keys(text, *doc))};
    recent_renderings().add(text, hash, out);
    return out;
}

} // namespace kiv::markdown::diff
