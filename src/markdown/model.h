// The rendered Markdown document: a flat list of blocks holding styled runs, and the request and
// commit references found in them. Plain values, built once on a background thread and then only
// read; the highlight span lists are the only shared parts.
#pragma once

#include "syntax/highlighter/layer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kiv::markdown::render {

using syntax::highlighter::HighlightSpan;

// The deepest the model nests: blocks in blocks (quotes, callouts, list items, footnotes), and
// inline spans in spans while they are converted. The parser nests without a limit; what lies
// deeper is kept as plain text, so a walk over a Doc may recurse.
inline constexpr std::size_t MAX_BLOCK_NESTING = 16;
inline constexpr std::size_t MAX_INLINE_NESTING = 64;

// A reference to a commit, or to a pull or merge request here or in a repository at an address.
struct TaskRef {
    enum class Kind : std::uint8_t { Commit, Pr, Mr, PrAt, MrAt };
    Kind kind = Kind::Pr;
    std::uint64_t number = 0;
    // The commit's hex text, or the repository address of PrAt and MrAt.
    std::string text;

    static TaskRef Commit(std::string hex) { return {Kind::Commit, 0, std::move(hex)}; }
    static TaskRef Pr(std::uint64_t n) { return {Kind::Pr, n, {}}; }
    static TaskRef Mr(std::uint64_t n) { return {Kind::Mr, n, {}}; }
    static TaskRef PrAt(std::uint64_t n, std::string address) {
        return {Kind::PrAt, n, std::move(address)};
    }
    static TaskRef MrAt(std::uint64_t n, std::string address) {
        return {Kind::MrAt, n, std::move(address)};
    }

    bool is_request() const { return kind != Kind::Commit; }
    // The web address of a request in another repository; none for the rest and for
    // site-relative addresses.
    std::optional<std::string> url() const;
    // Whether this reference points into the repository at `host` and `path`.
    bool names(const std::optional<std::string>& host,
               const std::optional<std::string>& path) const;

    friend bool operator==(const TaskRef&, const TaskRef&) = default;
};

// Hash agreeing with TaskRef equality.
struct TaskRefHash {
    std::size_t operator()(const TaskRef& r) const;
};

// An optional value held on the heap: most runs have no task and no link, and a pointer in place
// of an inline optional keeps every run small. Copies copy the value.
template <class T> class Boxed {
public:
    Boxed() = default;
    Boxed(std::nullopt_t) {}
    template <class U = T>
    requires(!std::is_same_v<std::decay_t<U>, Boxed> &&
             !std::is_same_v<std::decay_t<U>, std::optional<T>> &&
             !std::is_same_v<std::decay_t<U>, std::nullopt_t> && std::is_constructible_v<T, U&&>)
        Boxed(U&& value)
        : value_(std::make_unique<T>(std::forward<U>(value))) {}
    Boxed(const std::optional<T>& value) {
        if (value)
            value_ = std::make_unique<T>(*value);
    }
    Boxed(std::optional<T>&& value) {
        if (value)
            value_ = std::make_unique<T>(std::move(*value));
    }
    Boxed(const Boxed& other) : value_(other.value_ ? std::make_unique<T>(*other) : nullptr) {}
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(const Boxed& other) {
        if (this != &other)
            value_ = other.value_ ? std::make_unique<T>(*other) : nullptr;
        return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;

    explicit operator bool() const { return value_ != nullptr; }
    bool has_value() const { return value_ != nullptr; }
    const T& operator*() const { return *value_; }
    T& operator*() { return *value_; }
    const T* operator->() const { return value_.get(); }
    T* operator->() { return value_.get(); }
    void reset() { value_.reset(); }
    operator std::optional<T>() const {
        return value_ ? std::optional<T>(*value_) : std::optional<T>();
    }

    friend bool operator==(const Boxed& a, const Boxed& b) {
        return a.value_ ? b.value_ && *a == *b : !b.value_;
    }

private:
    std::unique_ptr<T> value_;
};

// One piece of text with one style.
struct InlineRun {
    Boxed<TaskRef> task;
    std::string text;
    Boxed<std::string> link;
    bool line_break = false;
    bool bold = false;
    bool italic = false;
    bool code = false;
    bool strike = false;
    bool footnote_ref = false;
    bool mark = false;
    bool tag = false;
    friend bool operator==(const InlineRun&, const InlineRun&) = default;
};

using Runs = std::vector<InlineRun>;

// Highlight spans shared by every block with the same language and text; compares by content.
struct SpanList {
    std::shared_ptr<const std::vector<HighlightSpan>> spans =
        std::make_shared<const std::vector<HighlightSpan>>();
    const std::vector<HighlightSpan>& operator*() const { return *spans; }
    const std::vector<HighlightSpan>* operator->() const { return spans.get(); }
    friend bool operator==(const SpanList& a, const SpanList& b) {
        return a.spans == b.spans || *a.spans == *b.spans;
    }
};

enum class ColumnAlign : std::uint8_t { Left, Right, Center, None };

struct Block;
struct ListItem;
using Blocks = std::vector<Block>;

struct Heading {
    std::uint64_t line = 0;
    std::uint8_t level = 1;
    Runs runs;
    friend bool operator==(const Heading&, const Heading&) = default;
};
struct Paragraph {
    std::uint64_t line = 0;
    Runs runs;
    friend bool operator==(const Paragraph&, const Paragraph&) = default;
};
struct Code {
    std::uint64_t line = 0;
    std::string code;
    std::optional<std::string> lang;
    SpanList spans;
    friend bool operator==(const Code&, const Code&) = default;
};
// Its optional parts are held on the heap: every block takes the size of the largest kind.
struct LinkedCode {
    std::uint64_t line = 0;
    // 1-based, inclusive.
    Boxed<std::pair<std::uint64_t, std::uint64_t>> range;
    std::string path;
    std::string excerpt;
    Boxed<std::string> lang;
    Boxed<std::filesystem::path> resolved;
    SpanList spans;
    bool changed = false;
    bool missing = false;
    friend bool operator==(const LinkedCode&, const LinkedCode&) = default;
};
struct Mermaid {
    std::uint64_t line = 0;
    std::string source;
    friend bool operator==(const Mermaid&, const Mermaid&) = default;
};
struct Quote {
    std::uint64_t line = 0;
    Blocks children;
    friend bool operator==(const Quote&, const Quote&);
};
struct Callout {
    std::uint64_t line = 0;
    std::string kind;
    std::string title;
    Blocks children;
    friend bool operator==(const Callout&, const Callout&);
};
struct List {
    std::uint64_t line = 0;
    bool ordered = false;
    std::uint32_t start = 1;
    std::vector<ListItem> items;
    friend bool operator==(const List&, const List&);
};
using Cell = Runs;
struct Table {
    std::uint64_t line = 0;
    std::vector<ColumnAlign> aligns;
    std::vector<Cell> header;
    std::vector<std::vector<Cell>> rows;
    friend bool operator==(const Table&, const Table&) = default;
};
struct Rule {
    std::uint64_t line = 0;
    friend bool operator==(const Rule&, const Rule&) = default;
};
struct Html {
    std::uint64_t line = 0;
    std::string html;
    friend bool operator==(const Html&, const Html&) = default;
};
struct Image {
    std::uint64_t line = 0;
    std::string src;
    std::string alt;
    friend bool operator==(const Image&, const Image&) = default;
};
struct Footnote {
    std::uint64_t line = 0;
    std::string name;
    Blocks children;
    friend bool operator==(const Footnote&, const Footnote&);
};
struct FrontMatter {
    std::uint64_t line = 0;
    std::string text;
    friend bool operator==(const FrontMatter&, const FrontMatter&) = default;
};

// A block of the document; the variant order is fixed. Copies share one immutable value, so a
// re-parse keeps unchanged blocks, and a document shares them with the one it was made from,
// without copying; a change through a non-const accessor first copies a shared value.
//
// A handle may move every line inside its value, nested ones included, by a line shift of its
// own, so that blocks moved by lines added or removed above them still share their value. The
// line of anything inside is the one stored plus the shifts of the handles above it: line() and
// the renderers add them; a non-const accessor first writes the shift into the value, so what it
// gives holds the lines in force.
struct Block {
    using Value = std::variant<Heading, Paragraph, Code, LinkedCode, Mermaid, Quote, Callout, List,
                               Table, Rule, Html, Image, Footnote, FrontMatter>;

    template <class T>
    requires(!std::is_same_v<std::decay_t<T>, Block>) Block(T v)
        : value_(std::make_shared<Value>(std::move(v))), kind_(variant_index<T>()),
          flags_(flags_of(std::get<T>(*value_))) {}

    // The variant is known without reading the value, so walks that look for a few kinds touch
    // only the handles.
    template <class T> bool is() const {
        static_assert(std::is_same_v<T, std::variant_alternative_t<variant_index<T>(), Value>>);
        return kind_ == variant_index<T>();
    }
    // The value as stored: nested lines are still to be moved by line_shift().
    template <class T> const T& as() const { return std::get<T>(*value_); }
    template <class T> T& as() { return std::get<T>(own(is_container<T>())); }
    template <class T> const T* get() const {
        return is<T>() ? std::get_if<T>(value_.get()) : nullptr;
    }
    template <class T> T* get() {
        return is<T>() ? std::get_if<T>(&own(is_container<T>())) : nullptr;
    }
    const Value& value() const { return *value_; }
    // The value as stored, kept alive by the pointer as long as the document is: for what reads
    // it after the document's holder may have dropped it (elements built later in a frame).
    template <class T> std::shared_ptr<const T> share() const {
        return std::shared_ptr<const T>(value_, &std::get<T>(*value_));
    }

    // The 0-based source line of the node that produced the block.
    std::uint64_t line() const;
    void set_line(std::uint64_t line);
    // What this handle adds to every line stored in its value (wrapping: it may stand for a
    // negative number).
    std::uint64_t line_shift() const { return shift_; }
    // Moves every line of the block, nested ones included, without copying its value.
    void shift_lines(std::int64_t delta) { shift_ += static_cast<std::uint64_t>(delta); }

    // Whether the block or one inside it was made from files read by the conversion (linked
    // code, embedded images), known without reading the value.
    bool reads_files() const { return flags_ & FILES; }
    // Whether the block is a diagram or holds one, known likewise.
    bool holds_diagrams() const { return flags_ & DIAGRAMS; }

    // Asks for the value's reference count ahead of a copy or release of the handle: a walk over
    // many handles otherwise waits on one cache miss per block. (make_shared puts the count just
    // before the value; a prefetch of any address is harmless.)
    void prefetch() const {
        __builtin_prefetch(reinterpret_cast<const char*>(
                               reinterpret_cast<std::uintptr_t>(value_.get()) - sizeof(int)),
                           1);
    }

    // Whether the two hold the very same value, as a block kept by a re-parse does.
    bool shares_value(const Block& other) const { return value_ == other.value_; }

    friend bool operator==(const Block& a, const Block& b);

private:
    template <class T> static constexpr std::uint8_t variant_index() {
        return []<std::size_t... I>(std::index_sequence<I...>) {
            std::uint8_t found = 0;
            ((std::is_same_v<T, std::variant_alternative_t<I, Value>> ? (found = I, true)
                                                                      : false) ||
             ...);
            return found;
        }
        (std::make_index_sequence<std::variant_size_v<Value>>());
    }
    template <class T> static constexpr bool is_container() {
        return std::is_same_v<T, Quote> || std::is_same_v<T, Callout> || std::is_same_v<T, List> ||
               std::is_same_v<T, Footnote>;
    }
    enum : std::uint8_t { FILES = 1, DIAGRAMS = 2 };
    template <class T> static std::uint8_t flags_of(const T& v);
    // The value for changing, unshared and with the shift written in; `container`: the change
    // may add or drop nested blocks, so from then on the flags are assumed set.
    Value& own(bool container = false);
    std::shared_ptr<Value> value_; // never null
    std::uint64_t shift_ = 0;
    std::uint8_t kind_; // the value's variant index, which never changes
    std::uint8_t flags_ = 0;
};

struct ListItem {
    // Absent: an ordinary item; otherwise a task item and whether its box is ticked.
    std::optional<bool> ticked;
    Blocks blocks;
    std::uint64_t line = 0;
    std::vector<TaskRef> refs;
    friend bool operator==(const ListItem&, const ListItem&) = default;
};

template <class T> std::uint8_t Block::flags_of(const T& v) {
    if constexpr (std::is_same_v<T, LinkedCode> || std::is_same_v<T, Image>) {
        return FILES;
    } else if constexpr (std::is_same_v<T, Mermaid>) {
        return DIAGRAMS;
    } else if constexpr (std::is_same_v<T, List>) {
        std::uint8_t out = 0;
        for (const ListItem& item : v.items)
            for (const Block& b : item.blocks)
                out |= b.flags_;
        return out;
    } else if constexpr (requires { v.children; }) {
        std::uint8_t out = 0;
        for (const Block& b : v.children)
            out |= b.flags_;
        return out;
    } else {
        return 0;
    }
}

// A rendered document.
struct Doc {
    Blocks blocks;
    // Per block: the first and last 0-based source line of the top-level node that produced it.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> block_lines;
    std::optional<std::string> title;
    friend bool operator==(const Doc&, const Doc&) = default;
};

// How many leading and trailing top-level blocks `doc` shares with `old`, as a re-parse keeps
// them; the two runs never overlap.
std::pair<std::size_t, std::size_t> shared_ends(const Doc& old, const Doc& doc);

} // namespace kiv::markdown::render
