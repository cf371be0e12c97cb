// The embedded catalogue of the open-source components the program is built from and of the
// licence texts that apply to them, decoded once on first use, and the projects (components of
// one name) the Licenses & Attribution window lists.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::licenses {

struct Catalog;

// One licence as it applies to one component: the licence by position, with the text around it.
struct LicenseReference {
    std::string prefix;
    std::string suffix;
    std::uint64_t license = 0;

    // Prefix, licence text and suffix, the empty ones left out, joined by blank lines.
    std::string text(const Catalog& catalog) const;
    std::string text() const;
    friend bool operator==(const LicenseReference&, const LicenseReference&) = default;
};

struct Component {
    std::string name;
    std::string version;
    std::string website;
    std::string source;
    std::string description;
    std::vector<LicenseReference> licenses;
    std::vector<std::string> notices;
};

struct License {
    std::string name;
    std::string text;
};

struct Catalog {
    std::vector<Component> components;
    std::vector<License> licenses;
};

// Components of one name: the first is the lead, whose name and links the window shows.
struct Project {
    std::vector<std::size_t> components;
    std::vector<LicenseReference> licenses;
    std::vector<std::string> notices;
};

// Decodes a gzip member holding the catalogue's JSON: unknown keys are skipped, a repeated or a
// missing key is an error, and every licence position must name a licence of the catalogue.
Result<Catalog> decode(std::span<const unsigned char> gzip);

// Groups the components by exact name, in the order names first appear.
std::vector<Project> group(const Catalog& catalog);

// The embedded catalogue and its projects, decoded on first use. A catalogue that does not
// decode is a build defect: it is logged and reads as empty rather than ending the program.
const Catalog& catalog();
const std::vector<Project>& projects();
// The embedded catalogue's decoding error, if any.
const std::optional<Error>& catalog_error();

// The display paragraphs of a text: lines trimmed, blank lines between paragraphs.
std::vector<std::string> paragraphs(std::string_view text);

namespace detail {
std::span<const unsigned char> embedded_catalog();
} // namespace detail

} // namespace kiv::licenses
