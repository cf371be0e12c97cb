// Compares a captured frame with a committed reference image within the tolerance that glyph
// anti-aliasing needs; KIV_UPDATE_SCREENSHOTS=1 asks for new references instead.
#pragma once

#include "gui/qt/qt_testing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kiv::testing {

// A rectangle of device pixels, end exclusive.
struct PixelRect {
    std::size_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

inline std::size_t pixel_count(const PixelRect& r) {
    return (r.x1 - r.x0) * (r.y1 - r.y0);
}

// The device pixels of a logical [x, y, width, height] rectangle at `scale`, kept inside `img`.
inline PixelRect device_rect(const nlohmann::json& logical, float scale, const gui::Image& img) {
    auto r = logical.get<std::vector<float>>();
    auto clamp = [](float v, std::uint32_t limit) {
        return std::size_t(std::clamp(v, 0.0f, float(limit)));
    };
    return {clamp(r[0] * scale, img.width), clamp(r[1] * scale, img.height),
            clamp((r[0] + r[2]) * scale, img.width), clamp((r[1] + r[3]) * scale, img.height)};
}

// The pixels of `r` as an image of their own.
inline gui::Image crop(const gui::Image& img, PixelRect r) {
    gui::Image out;
    out.width = std::uint32_t(r.x1 - r.x0);
    out.height = std::uint32_t(r.y1 - r.y0);
    out.rgba.resize(std::size_t(out.width) * out.height * 4);
    for (std::size_t y = r.y0; y < r.y1; ++y)
        std::memcpy(&out.rgba[(y - r.y0) * out.width * 4], &img.rgba[(y * img.width + r.x0) * 4],
                    std::size_t(out.width) * 4);
    return out;
}

// How many pixels of `r` differ by more than 32 in some colour channel.
inline std::size_t differing_pixels(const gui::Image& a, const gui::Image& b, PixelRect r) {
    std::size_t n = 0;
    for (std::size_t y = r.y0; y < r.y1; ++y)
        for (std::size_t x = r.x0; x < r.x1; ++x) {
            const std::uint8_t* p = &a.rgba[(y * a.width + x) * 4];
            const std::uint8_t* q = &b.rgba[(y * b.width + x) * 4];
            int d = 0;
            for (int c = 0; c < 3; ++c)
                d = std::max(d, std::abs(int(p[c]) - int(q[c])));
            n += d > 32 ? 1 : 0;
        }
    return n;
}

// Anti-aliasing may differ at glyph edges from one Qt build to another, nothing more.
inline bool within_tolerance(std::size_t differing, std::size_t total) {
    return double(differing) < 0.001 * double(total);
}

inline bool updating_references() {
    const char* update = std::getenv("KIV_UPDATE_SCREENSHOTS");
    return update && *update == '1';
}

// How a captured region compares with its reference image file.
enum class ReferenceCheck { Written, Missing, SizeChanged, Differs, Matches };
struct ReferenceOutcome {
    ReferenceCheck check = ReferenceCheck::Missing;
    std::size_t differing = 0, total = 0;
};

// What a failed check says, the captured frame being kept in `dir`.
inline std::string describe(const ReferenceOutcome& outcome, const std::string& reference,
                            const std::string& dir) {
    switch (outcome.check) {
    case ReferenceCheck::Missing:
        return "no reference at " + reference;
    case ReferenceCheck::SizeChanged:
        return "the region changed size; the frame is in " + dir;
    default:
        return std::to_string(outcome.differing) + " of " + std::to_string(outcome.total) +
               " pixels differ; the frame is in " + dir;
    }
}

// Writes `got` as the new reference when updating; otherwise compares it with the reference.
// The region is the report's logical "region" of the captured frame `png`.
inline ReferenceOutcome compare_with_reference(const gui::Image& png, const nlohmann::json& report,
                                               const std::string& reference) {
    const gui::Image got =
        crop(png, device_rect(report["region"], report["scale"].get<float>(), png));
    if (updating_references())
        return {gui::qt::testing::write_png(got, reference) ? ReferenceCheck::Written
                                                            : ReferenceCheck::Missing};
    auto expected = gui::qt::testing::read_png(reference);
    if (!expected)
        return {ReferenceCheck::Missing};
    if (got.width != expected->width || got.height != expected->height)
        return {ReferenceCheck::SizeChanged};
    const PixelRect all{0, 0, got.width, got.height};
    const std::size_t differing = differing_pixels(got, *expected, all);
    return {within_tolerance(differing, pixel_count(all)) ? ReferenceCheck::Matches
                                                          : ReferenceCheck::Differs,
            differing, pixel_count(all)};
}

// The end of a screenshot test: false when a new reference was written (the test then skips);
// otherwise expects a match, and removes the frame's folder unless the test failed.
inline bool expect_reference(const gui::Image& png, const nlohmann::json& report,
                             const std::string& reference, const std::filesystem::path& dir) {
    const ReferenceOutcome outcome = compare_with_reference(png, report, reference);
    if (outcome.check == ReferenceCheck::Written)
        return false;
    EXPECT_EQ(outcome.check, ReferenceCheck::Matches) << describe(outcome, reference, dir.string());
    if (!::testing::Test::HasFailure())
        std::filesystem::remove_all(dir);
    return true;
}

} // namespace kiv::testing
