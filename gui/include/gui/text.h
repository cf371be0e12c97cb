// The text system: font resolution, metrics, shaping into ShapedLines, wrapping.
#pragma once

#include "gui/base.h"
#include "gui/scene.h"

#include <map>
#include <span>
#include <unordered_map>

namespace gui {

class Window;

// An OpenType feature setting ("calt" = 0).
struct FontFeature {
    std::string tag;
    int value = 1;
    bool operator==(const FontFeature&) const = default;
};
// A font request; resolution never fails.
struct Font {
    std::string family = ".SystemUIFont";
    std::vector<FontFeature> features;
    std::vector<std::string> fallbacks;
    uint16_t weight = 400;
    bool italic = false;
    bool operator==(const Font&) const = default;
};
// Vertical metrics of a font at a size, in pixels.
struct FontMetrics {
    float ascent = 0, descent = 0, line_gap = 0;
    float underline_position = 0, underline_thickness = 1; // below the baseline
    float strike_position = 0;                             // above the baseline
};
// A styled run of `len` bytes.
struct TextRun {
    size_t len = 0;
    Font font;
    Color color;
    std::optional<Color> background;
    std::optional<UnderlineStyle> underline;
    std::optional<StrikeStyle> strike;
    bool operator==(const TextRun&) const = default;
};

// What a backend shapes: runs of one face.
struct PlatformRun {
    size_t len = 0;
    FontId font = 0;
};
// One shaped run from the backend: glyphs in visual order with x from the line start.
struct PlatformShapedRun {
    FontId font = 0;
    std::vector<Glyph> glyphs;
};
// The backend's shaping of one line.
struct PlatformShaped {
    float width = 0;
    std::vector<PlatformShapedRun> runs;
};

// The backend half of text: faces, metrics and shaping (Qt or fixed test metrics).
class PlatformText {
public:
    virtual ~PlatformText() = default;
    // Registers font files.
    virtual Result<void> add_fonts(std::span<const std::span<const std::byte>> fonts) = 0;
    // The face for a request (family, fallbacks, platform default; nearest weight).
    virtual FontId resolve(const Font& font) = 0;
    // The family name of a face.
    virtual std::string family(FontId id) = 0;
    // Metrics at `size` px.
    virtual FontMetrics metrics(FontId id, float size) = 0;
    // The advance of one character; fails when no face has it.
    virtual Result<float> advance(FontId id, float size, char32_t c) = 0;
    // Shapes one line of text.
    virtual PlatformShaped shape(std::string_view text, float size,
                                 std::span<const PlatformRun> runs) = 0;
    // A line `shape` may soon be asked for, with its runs.
    struct Ahead {
        std::string_view text;
        std::span<const PlatformRun> runs;
    };
    // Lets a backend prepare several lines at once that are about to be shaped one by one; what
    // `shape` then gives is the same.
    virtual void shape_ahead(std::span<const Ahead> lines, float size) {
        (void)lines;
        (void)size;
    }
};

// A shaped run with its style.
struct ShapedRun {
    FontId font = 0;
    Color color;
    std::optional<Color> background;
    std::optional<UnderlineStyle> underline;
    std::optional<StrikeStyle> strike;
    std::vector<Glyph> glyphs; // x from the line start
    float end_x = 0;           // where the run's last glyph ends
};

// One line of shaped text; copies share the layout.
class ShapedLine {
public:
    struct Data {
        SharedText text;
        float font_size = 0;
        float width = 0, ascent = 0, descent = 0;
        std::vector<ShapedRun> runs;
        FontMetrics metrics;
    };
    ShapedLine() : data_(std::make_shared<Data>()) {}
    explicit ShapedLine(std::shared_ptr<const Data> d) : data_(std::move(d)) {}
    // The advance width.
    float width() const { return data_->width; }
    // The ascent and descent of the largest font.
    float ascent() const { return data_->ascent; }
    float descent() const { return data_->descent; }
    // The source length in bytes.
    size_t len() const { return data_->text.size(); }
    // The source text.
    const SharedText& text() const { return data_->text; }
    // The font size.
    float font_size() const { return data_->font_size; }
    // The runs with glyphs.
    const std::vector<ShapedRun>& runs() const { return data_->runs; }
    // Edits a private copy of the layout.
    template <class F> void edit(F&& f) {
        auto d = std::make_shared<Data>(*data_);
        f(*d);
        data_ = std::move(d);
    }
    // The x of the first glyph with index >= i, else the width.
    float x_of_index(size_t i) const;
    // The nearest glyph boundary to x (earlier on a tie; len() past the end).
    size_t nearest_index(float x) const;
    // The index of the glyph containing x, none past the end.
    std::optional<size_t> index_at(float x) const;
    // Paints the line with its baseline placed in a row of `line_height` from `origin`.
    Result<void> paint(Point origin, float line_height, Window& window) const;

private:
    std::shared_ptr<const Data> data_;
};

// The core text system: caches shaping, wraps, and answers metric queries.
class TextSystem {
public:
    explicit TextSystem(PlatformText& platform);
    // Registers font files.
    Result<void> add_fonts(std::span<const std::span<const std::byte>> fonts);
    // The face for a request.
    FontId resolve(const Font& font);
    // The family actually used for a request.
    std::string resolved_family(const Font& font);
    // Unique while this text system lives; a new one when fonts are added.
    uint64_t identity() const { return identity_; }
    // Metrics at `size` px.
    FontMetrics metrics(FontId id, float size);
    // One character's advance.
    Result<float> advance(FontId id, float size, char32_t c);
    // Shapes one line from styled runs (cached for this and the previous frame).
    ShapedLine shape_line(const SharedText& text, float size, std::span<const TextRun> runs);
    // A line shape_line may soon be asked for.
    struct Ahead {
        std::string_view text;
        std::span<const TextRun> runs;
    };
    // Lines about to be shaped one by one, the uncached ones prepared together by the backend.
    void shape_ahead(std::span<const Ahead> lines, float size);
    // Row starts (never 0) for wrapping `text` to `width`.
    std::vector<size_t> wrap(std::string_view text, const Font& font, float size, float width);
    // Shapes each wrapped row; a row cut by `max_lines` ends with "…".
    std::vector<ShapedLine> shape_wrapped(const SharedText& text, float size,
                                          std::span<const TextRun> runs, std::optional<float> width,
                                          std::optional<int> max_lines);
    // Shapes one row cut to `width` at a character boundary with "…" appended when too wide
    // (or always, with `force`).
    ShapedLine shape_truncated(const SharedText& text, float size, std::span<const TextRun> runs,
                               float width, bool force = false);
    // Ends a frame: drops cache entries unused for a frame.
    void end_frame();

private:
    // Cache keys own their runs; lookups borrow them.
    struct KeyView {
        std::string_view text;
        float size;
        std::span<const TextRun> runs;
    };
    struct Key {
        SharedText text;
        float size;
        std::vector<TextRun> runs;
        KeyView view() const { return {text.view(), size, runs}; }
    };
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(const KeyView& k) const;
        size_t operator()(const Key& k) const { return (*this)(k.view()); }
    };
    struct KeyEq {
        using is_transparent = void;
        static bool same(const KeyView& a, const KeyView& b);
        bool operator()(const Key& a, const Key& b) const { return same(a.view(), b.view()); }
        bool operator()(const KeyView& a, const Key& b) const { return same(a, b.view()); }
        bool operator()(const Key& a, const KeyView& b) const { return same(a.view(), b); }
    };
    // The backend's runs for `runs` over `text`, and each run's face.
    void platform_runs(std::string_view text, std::span<const TextRun> runs,
                       std::vector<PlatformRun>& out, std::vector<FontId>& fonts);
    PlatformText& platform_;
    uint64_t identity_;
    std::unordered_map<Key, ShapedLine, KeyHash, KeyEq> current_, previous_;
};

// Runs covering `len` bytes: `runs` cut to `start..start+len` (for rows of wrapped text).
std::vector<TextRun> slice_runs(std::span<const TextRun> runs, size_t start, size_t len);
// The number of UTF-16 code units of UTF-8 `text`.
size_t utf16_len(std::string_view text);
// The UTF-8 byte offset of UTF-16 offset `u16` in `text` (clamped).
size_t utf8_offset(std::string_view text, size_t u16);
// The UTF-16 offset of UTF-8 byte offset `u8` in `text` (clamped).
size_t utf16_offset(std::string_view text, size_t u8);
// Decodes the code point at `i`, advancing `i`; each byte of an invalid sequence decodes as
// U+FFFD on its own (overlong forms and encoded surrogates too).
char32_t decode_utf8(std::string_view text, size_t& i);
// The end offsets of the grapheme clusters of `text` (the last is its size).
std::vector<size_t> grapheme_boundaries(std::string_view text);
// Whether `c` is East Asian Wide or Fullwidth.
bool is_wide(char32_t c);
// Whether `c` takes no width (combining marks, zero-width characters).
bool is_zero_width(char32_t c);

} // namespace gui
