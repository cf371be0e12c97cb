// The row model of a review diff view: one flat list of display rows built from a load, the
// comments and drafts, the review progress and the view options. Rows hold indices only.
#pragma once

#include "review/load.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <variant>
#include <vector>

namespace kiv::review::diff_view {

// Where a comment thread belongs: a line of one side, or a file-level, outdated or beyond-the-
// diff thread (the kind before the colon of `side`).
struct Anchor {
    std::string path;
    std::string side;
    std::uint64_t line = 0;
    friend bool operator==(const Anchor&, const Anchor&) = default;
};

struct AnchorHash {
    std::size_t operator()(const Anchor& a) const {
        std::size_t h = std::hash<std::string>()(a.path);
        h ^= std::hash<std::string>()(a.side) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h ^ (std::hash<std::uint64_t>()(a.line) + 0x9e3779b97f4a7c15ULL + (h << 6));
    }
};

// One display row.
struct Row {
    struct File {
        std::size_t file = 0;
        friend bool operator==(const File&, const File&) = default;
    };
    struct Hunk {
        std::size_t file = 0, hunk = 0;
        friend bool operator==(const Hunk&, const Hunk&) = default;
    };
    struct ReviewedHunk {
        std::size_t file = 0, hunk = 0;
        friend bool operator==(const ReviewedHunk&, const ReviewedHunk&) = default;
    };
    struct Line {
        std::optional<std::size_t> left, right;
        std::size_t file = 0, hunk = 0;
        friend bool operator==(const Line&, const Line&) = default;
    };
    struct Thread {
        Anchor anchor;
        std::vector<std::size_t> comments, drafts;
        // Shown without its line (in a hunk marked reviewed, a collapsed file or a rendered
        // Markdown file) because it holds a pending note: its heading names the line.
        bool listed = false;
        friend bool operator==(const Thread&, const Thread&) = default;
    };
    struct CommentEditor {
        std::optional<std::uint64_t> reply_to;
        Anchor anchor;
        friend bool operator==(const CommentEditor&, const CommentEditor&) = default;
    };
    struct Description {
        friend bool operator==(const Description&, const Description&) = default;
    };
    struct FileNote {
        std::size_t file = 0;
        friend bool operator==(const FileNote&, const FileNote&) = default;
    };
    struct Rendered {
        std::size_t file = 0;
        friend bool operator==(const Rendered&, const Rendered&) = default;
    };
    // Threads and editors are rare and large: boxed, so that a row stays small and the rows of
    // a large diff stay in as little memory as possible.
    using Value =
        std::variant<File, Hunk, ReviewedHunk, Line, std::shared_ptr<const Thread>,
                     std::shared_ptr<const CommentEditor>, Description, FileNote, Rendered>;
    Value value;

    Row();
    template <class T> Row(T v) : value(box(std::move(v))) {}

    template <class T> const T* as() const {
        if constexpr (std::is_same_v<T, Thread> || std::is_same_v<T, CommentEditor>) {
            const auto* boxed = std::get_if<std::shared_ptr<const T>>(&value);
            return boxed ? boxed->get() : nullptr;
        } else {
            return std::get_if<T>(&value);
        }
    }
    // The file index of a row that belongs to one file.
    std::optional<std::size_t> file() const {
        switch (value.index()) {
        case 0:
            return std::get<File>(value).file;
        case 1:
            return std::get<Hunk>(value).file;
        case 2:
            return std::get<ReviewedHunk>(value).file;
        case 3:
            return std::get<Line>(value).file;
        case 7:
            return std::get<FileNote>(value).file;
        case 8:
            return std::get<Rendered>(value).file;
        default:
            return std::nullopt;
        }
    }
    // The (file, hunk) of a hunk header or line row.
    std::optional<HunkIndex> hunk() const;
    friend bool operator==(const Row& a, const Row& b);

private:
    template <class T> static Value box(T v) {
        if constexpr (std::is_same_v<T, Thread> || std::is_same_v<T, CommentEditor>)
            return Value(std::make_shared<const T>(std::move(v)));
        else
            return Value(std::move(v));
    }
};

// The open comment editor as rows see it.
struct Composing {
    std::optional<std::uint64_t> reply_to;
    Anchor anchor;
};

// Everything a rebuild reads.
struct RowInputs {
    const Loaded* loaded = nullptr;
    const std::set<std::string>* collapsed = nullptr;
    const std::unordered_set<std::string>* reviewed_hunks = nullptr;
    std::span<const requests::gh::DraftComment> drafts;
    std::optional<Composing> composing;
    bool unified = false;
    bool read_result = false;
    bool rendered_markdown = true;
};

// The rows of `inputs`, in display order; empty when nothing is loaded.
std::vector<Row> build_rows(const RowInputs& inputs);
// The same into `rows`, whose storage is reused: a large diff's rows are not allocated anew.
void build_rows_into(const RowInputs& inputs, std::vector<Row>& rows);

// "FILE", "BEYOND" or "OUTDATED" for an anchor side of that kind; none for line anchors.
std::optional<std::string_view> anchor_kind(std::string_view side);
// The side text of a file-level or outdated thread: the kind, a colon, the thread or the id.
std::string file_level(std::string_view kind, const requests::gh::ReviewComment& comment);

} // namespace kiv::review::diff_view
