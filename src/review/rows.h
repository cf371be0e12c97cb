// The row model of a review diff view: one flat list of display rows built from a load, the
// comments and drafts, the review progress and the view options. Rows hold indices only.
#pragma once

#include "review/load.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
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
    using Value = std::variant<File, Hunk, ReviewedHunk, Line, Thread, CommentEditor, Description,
                               FileNote, Rendered>;
    Value value;

    template <class T> const T* as() const { return std::get_if<T>(&value); }
    // The file index of a row that belongs to one file.
    std::optional<std::size_t> file() const;
    // The (file, hunk) of a hunk header or line row.
    std::optional<HunkIndex> hunk() const;
    friend bool operator==(const Row&, const Row&) = default;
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
    std::span<const gh::DraftComment> drafts;
    std::optional<Composing> composing;
    bool unified = false;
    bool read_result = false;
    bool rendered_markdown = true;
};

// The rows of `inputs`, in display order; empty when nothing is loaded.
std::vector<Row> build_rows(const RowInputs& inputs);

// "FILE", "BEYOND" or "OUTDATED" for an anchor side of that kind; none for line anchors.
std::optional<std::string_view> anchor_kind(std::string_view side);
// The side text of a file-level or outdated thread: the kind, a colon, the thread or the id.
std::string file_level(std::string_view kind, const gh::ReviewComment& comment);

} // namespace kiv::review::diff_view
