// Basic value types shared by the whole framework: errors, time, geometry, colour, text.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace gui {

// What kind of failure an Error is: callers stay silent about a cancellation (a dropped
// sender, a dismissed prompt) and report the rest.
enum class ErrorKind : std::uint8_t { Failed, Canceled };

// A failure with a user-facing message ("entity released", "window not found", ...).
struct Error {
    std::string message;
    ErrorKind kind = ErrorKind::Failed;
    bool canceled() const { return kind == ErrorKind::Canceled; }
    bool operator==(const Error&) const = default;
};
// A value or an Error.
template <class T> using Result = std::expected<T, Error>;
// Builds the failing side of a Result.
inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{std::move(message)});
}
// The failing side of a Result whose work was canceled.
inline std::unexpected<Error> canceled() {
    return std::unexpected(Error{"canceled", ErrorKind::Canceled});
}

// The monotonic app clock: milliseconds, virtual on the test platform.
struct AppClock {
    using rep = int64_t;
    using period = std::milli;
    using duration = std::chrono::milliseconds;
    using time_point = std::chrono::time_point<AppClock, duration>;
    static constexpr bool is_steady = true;
};
// A span of app time.
using Duration = std::chrono::milliseconds;
// A moment of app time.
using Instant = AppClock::time_point;

// A position in logical pixels.
struct Point {
    float x = 0, y = 0;
    bool operator==(const Point&) const = default;
    Point operator+(Point o) const { return {x + o.x, y + o.y}; }
    Point operator-(Point o) const { return {x - o.x, y - o.y}; }
};
// A width and height in logical pixels.
template <class T = float> struct SizeOf {
    T width{}, height{};
    bool operator==(const SizeOf&) const = default;
};
// The common size in logical pixels.
using Size = SizeOf<float>;

// An axis-aligned rectangle: origin (top-left) and size.
struct Rect {
    Point origin;
    Size size;
    bool operator==(const Rect&) const = default;
    float left() const { return origin.x; }
    float top() const { return origin.y; }
    float right() const { return origin.x + size.width; }
    float bottom() const { return origin.y + size.height; }
    Point center() const { return {origin.x + size.width / 2, origin.y + size.height / 2}; }
    // Whether `p` lies inside (left/top edges inclusive, right/bottom exclusive).
    bool contains(Point p) const {
        return p.x >= left() && p.x < right() && p.y >= top() && p.y < bottom();
    }
    // The overlap of two rectangles (empty, at the nearest corner, when disjoint).
    Rect intersect(const Rect& o) const {
        float l = std::max(left(), o.left()), t = std::max(top(), o.top());
        float r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
        return {{l, t}, {std::max(0.f, r - l), std::max(0.f, b - t)}};
    }
    // Whether both rectangles share some area.
    bool intersects(const Rect& o) const {
        return left() < o.right() && o.left() < right() && top() < o.bottom() && o.top() < bottom();
    }
    // This rectangle moved by `d`.
    Rect offset(Point d) const { return {origin + d, size}; }
};

// Four per-side values (top, right, bottom, left).
template <class T> struct Sides {
    T top{}, right{}, bottom{}, left{};
    bool operator==(const Sides&) const = default;
    static Sides all(T v) { return {v, v, v, v}; }
};
// Four per-corner values.
template <class T> struct Corners {
    T top_left{}, top_right{}, bottom_right{}, bottom_left{};
    bool operator==(const Corners&) const = default;
    static Corners all(T v) { return {v, v, v, v}; }
};

// A colour as hue, saturation, lightness (0..1) and alpha.
struct Color {
    float h = 0, s = 0, l = 0, a = 0;
    bool operator==(const Color&) const = default;
    // The same colour with alpha `alpha`.
    Color with_alpha(float alpha) const { return {h, s, l, alpha}; }
    // The same colour with alpha multiplied by `f`.
    Color faded(float f) const { return {h, s, l, a * f}; }
    // Whether it paints nothing.
    bool transparent() const { return a <= 0; }
    // The colour as 0xRRGGBB (alpha dropped).
    uint32_t to_rgb() const;
};
// An opaque colour from 0xRRGGBB.
Color rgb(uint32_t rgb);
// A colour from 0xRRGGBBAA.
Color rgba(uint32_t rgba);
// An HSLA colour.
inline Color hsla(float h, float s, float l, float a) {
    return {h, s, l, a};
}
// Fully transparent.
inline constexpr Color transparent_black() {
    return {};
}

// Immutable shared UTF-8 text; cheap to copy.
class SharedText {
public:
    SharedText() : text_(empty_text()) {}
    SharedText(std::string s) : text_(std::make_shared<const std::string>(std::move(s))) {}
    SharedText(std::string_view s) : SharedText(std::string(s)) {}
    SharedText(const char* s) : SharedText(std::string(s)) {}
    const std::string& str() const { return *text_; }
    std::string_view view() const { return *text_; }
    size_t size() const { return text_->size(); }
    bool empty() const { return text_->empty(); }
    operator std::string_view() const { return *text_; }
    bool operator==(const SharedText& o) const { return *text_ == *o.text_; }

private:
    static const std::shared_ptr<const std::string>& empty_text();
    std::shared_ptr<const std::string> text_;
};

// A half-open byte or item range [start, end).
struct Range {
    size_t start = 0, end = 0;
    bool operator==(const Range&) const = default;
    size_t size() const { return end - start; }
    bool contains(size_t i) const { return i >= start && i < end; }
};

// A range of UTF-16 code units from the document start (the text-input protocol's unit).
struct Utf16Range {
    size_t start = 0, end = 0;
    bool operator==(const Utf16Range&) const = default;
};

// An element id: a name, a number, or both.
struct ElementId {
    std::string name;
    std::optional<uint64_t> number;
    ElementId() = default;
    ElementId(const char* n) : name(n) {}
    ElementId(std::string n) : name(std::move(n)) {}
    ElementId(uint64_t n) : number(n) {}
    ElementId(int n) : number(uint64_t(n)) {}
    ElementId(std::string n, uint64_t k) : name(std::move(n)), number(k) {}
    auto operator<=>(const ElementId&) const = default;
    // "name", "7" or "name#7".
    std::string to_string() const;
};
// The path of id-carrying ancestors that names an element across frames.
using GlobalId = std::vector<ElementId>;

} // namespace gui
