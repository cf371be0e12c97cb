// The Ovalis grid router: orthogonal paths around rectangular obstacles by an A* search over the
// sparse grid of the coordinates that matter, with few turns and clear of group borders.
#pragma once

#include "markdown/diagram/ovalis/scene.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kiv::markdown::diagram::ovalis {

// The expansions every `route` call of one diagram shares, so a pathological diagram fails
// quickly instead of hanging.
inline constexpr std::uint64_t ROUTE_BUDGET = 500'000;

// What the calls of one diagram share: the value sets and obstacle buckets of a few reference
// obstacle lists, which a call patches with the rectangles it changes, and the cells and lines
// its search reaches. One scratch serves one thread.
class RouteScratch {
public:
    RouteScratch();
    ~RouteScratch();
    RouteScratch(const RouteScratch&) = delete;
    RouteScratch& operator=(const RouteScratch&) = delete;

    struct Arrays;
    Arrays& arrays() { return *arrays_; }

private:
    Arrays* arrays_;
};

// An orthogonal path from `start` to `goal` (both included) avoiding `obstacles` and keeping off
// the borders of `soft` rectangles, or none: an end point inside an obstacle, no way through, or
// the budget spent. Every expansion takes one from `budget`. With `scratch` the grid is read off
// the shared value sets; without, it is listed in full; both give the same path and budget.
std::optional<std::vector<Point>> route(std::span<const Rect> obstacles, std::span<const Rect> soft,
                                        std::uint64_t& budget, Point start, Point goal,
                                        RouteScratch* scratch = nullptr);

// Drops exact repeats and middle points of straight runs; a point where the path doubles back
// stays.
void simplify(std::vector<Point>& points);

} // namespace kiv::markdown::diagram::ovalis
