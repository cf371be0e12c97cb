/*
 * Unpacks the gzip-compressed catalogue into components and licences, groups the components into
 * projects and builds display text. decode runs gunzip, the JSON parser and the read_* helpers in
 * turn, and checks licence positions last. embedded() does this once and keeps catalogue, projects
 * and error together for the three public accessors. Projects refer to components by position, so
 * they make sense only with the catalogue they were grouped from.
 */
#include "licenses/licenses.h"

#include "base/json.h"
#include "base/json_fields.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "sys/log.h"

#include <zlib.h>

#include <mutex>
#include <unordered_map>

namespace kiv::licenses {

namespace {

using Json = nlohmann::json;

// Inflates in 32 KiB steps until zlib reports something other than Z_OK. It succeeds only when the
// member ends properly, with its checksum verified by zlib, and no input is left over; a cut-off
// member or a second one after the first is an error.
Result<std::string> gunzip(std::span<const unsigned char> gzip) {
    z_stream stream{};
    // 15 is the largest window size, and the added 16 makes zlib expect a gzip header and trailer.
    if (inflateInit2(&stream, 15 + 16) != Z_OK)
        return fail("gzip: cannot start the decoder");
    stream.next_in = const_cast<unsigned char*>(gzip.data());
    stream.avail_in = static_cast<uInt>(gzip.size());
    std::string out;
    unsigned char buffer[32768];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        // avail_out is the unused part of the buffer: with 1000 left, 32768 - 1000 = 31768 bytes
        // are appended.
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - stream.avail_out);
        if (status == Z_BUF_ERROR && stream.avail_in == 0)
            break;
    }
    std::string message = stream.msg ? stream.msg : "";
    const bool trailing = stream.avail_in != 0;
    // Ends the decoder before the checks, so that each return below leaves nothing allocated by
    // zlib.
    inflateEnd(&stream);
    // Input that runs out early ends in Z_BUF_ERROR without a message from zlib, hence the text
    // supplied here.
    if (status != Z_STREAM_END)
        return fail("gzip: " + (message.empty() ? std::string("truncated stream") : message));
    if (trailing)
        return fail("gzip: trailing bytes after the member");
    return out;
}

Status must_be_object(const Json& value, std::string_view what) {
    if (!value.is_object())
        return fail("invalid type for " + std::string(what) + ": expected an object");
    return ok();
}

// Checks only the type of the position; decode compares it with the number of licences once both
// lists are read.
Result<LicenseReference> read_reference(const Json& value) {
    TRY(must_be_object(value, "a licence reference"));
    const Json* index = TRY(json_fields::required(value, "license"));
    if (!index->is_number_unsigned())
        return fail("invalid type for `license`: expected an unsigned integer");
    LicenseReference out;
    out.license = index->get<std::uint64_t>();
    out.prefix = TRY(json_fields::optional_string_at(value, "prefix"));
    out.suffix = TRY(json_fields::optional_string_at(value, "suffix"));
    return out;
}

Result<Component> read_component(const Json& value) {
    TRY(must_be_object(value, "a component"));
    Component out;
    out.name = TRY(json_fields::string_at(value, "name"));
    out.version = TRY(json_fields::string_at(value, "version"));
    out.website = TRY(json_fields::string_at(value, "website"));
    out.source = TRY(json_fields::string_at(value, "source"));
    out.description = TRY(json_fields::string_at(value, "description"));
    for (const Json& reference : *TRY(json_fields::array_at(value, "licenses")))
        out.licenses.push_back(TRY(read_reference(reference)));
    for (const Json& notice : *TRY(json_fields::array_at(value, "notices"))) {
        if (!notice.is_string())
            return fail("invalid type for a notice: expected a string");
        out.notices.push_back(notice.get<std::string>());
    }
    return out;
}

Result<License> read_license(const Json& value) {
    TRY(must_be_object(value, "a licence"));
    return License{TRY(json_fields::string_at(value, "name")),
                   TRY(json_fields::string_at(value, "text"))};
}

// Either `error` is set and the other two are empty, or the catalogue decoded and `error` is
// empty.
struct Embedded {
    Catalog catalog;
    std::vector<Project> projects;
    std::optional<Error> error;
};

const Embedded& embedded() {
    // Initialising a local static runs the lambda once, even if several threads arrive together.
    // The value is const and lives until the program exits, so references to it can be kept.
    static const Embedded value = [] {
        Embedded out;
        auto decoded = decode(detail::embedded_catalog());
        if (decoded) {
            out.catalog = std::move(*decoded);
            out.projects = group(out.catalog);
        } else {
            out.error =
                std::move(decoded.error()).context("generated third-party notices must be valid");
            sys::logger("kiv::licenses")->error("{}", out.error->alternate());
        }
        return out;
    }();
    return value;
}

} // namespace

Result<Catalog> decode(std::span<const unsigned char> gzip) {
    std::string text = TRY(gunzip(gzip));
    Json document = TRY(parse_json_unique_keys(text));
    TRY(must_be_object(document, "the catalogue"));
    Catalog out;
    for (const Json& component : *TRY(json_fields::array_at(document, "components")))
        out.components.push_back(TRY(read_component(component)));
    for (const Json& license : *TRY(json_fields::array_at(document, "licenses")))
        out.licenses.push_back(TRY(read_license(license)));
    // Positions count from 0, so with 3 licences 0 to 2 pass and 3 is refused. Code that indexes
    // `licenses` directly, as the window does, relies on this check.
    for (const Component& component : out.components)
        for (const LicenseReference& reference : component.licenses)
            if (reference.license >= out.licenses.size())
                return fail("component `" + component.name + "` names licence " +
                            std::to_string(reference.license) + " of " +
                            std::to_string(out.licenses.size()));
    return out;
}

std::vector<Project> group(const Catalog& catalog) {
    std::vector<Project> out;
    std::unordered_map<std::string, std::size_t> by_name;
    for (std::size_t i = 0; i < catalog.components.size(); ++i) {
        const Component& component = catalog.components[i];
        // Offers the next free position, but keeps the stored one when the name is known. Names A,
        // B, A give positions 0, 1, 0, so project 0 holds components 0 and 2, and project 1 holds
        // component 1.
        auto [it, fresh] = by_name.try_emplace(component.name, out.size());
        if (fresh)
            out.emplace_back();
        Project& project = out[it->second];
        project.components.push_back(i);
        // Compares whole references, so one licence with two different prefixes is kept twice. The
        // order of first appearance is preserved.
        for (const LicenseReference& reference : component.licenses)
            if (std::find(project.licenses.begin(), project.licenses.end(), reference) ==
                project.licenses.end())
                project.licenses.push_back(reference);
        for (const std::string& notice : component.notices)
            if (std::find(project.notices.begin(), project.notices.end(), notice) ==
                project.notices.end())
                project.notices.push_back(notice);
    }
    return out;
}

const Catalog& catalog() {
    return embedded().catalog;
}

const std::vector<Project>& projects() {
    return embedded().projects;
}

const std::optional<Error>& catalog_error() {
    return embedded().error;
}

std::string LicenseReference::text(const Catalog& in) const {
    std::string out;
    // A position outside the catalogue gives null, which the loop skips, so the prefix and suffix
    // still come out.
    const std::string* license_text =
        license < in.licenses.size() ? &in.licenses[license].text : nullptr;
    for (const std::string* part : {&prefix, license_text, &suffix}) {
        if (!part || part->empty())
            continue;
        if (!out.empty())
            out += "\n\n";
        out += *part;
    }
    return out;
}

// Looks the position up in the embedded catalogue, so it suits only references that came from
// there.
std::string LicenseReference::text() const {
    return text(catalog());
}

std::vector<std::string> paragraphs(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    // Ignores an empty `current`, so a run of blank lines yields no empty paragraphs. The clear is
    // needed because a moved-from string has no specified content.
    auto finish = [&] {
        if (!current.empty())
            out.push_back(std::move(current));
        current.clear();
    };
    // Lines of one paragraph stay separate lines: "a\nb\n\n\nc" gives "a\nb" and "c". A line of
    // blanks counts as empty because it is trimmed first.
    for (std::string_view line : split_lines(text, LineEnds::drop_cr_lf)) {
        line = text::utf8::trim(line);
        if (line.empty()) {
            finish();
            continue;
        }
        if (!current.empty())
            current += '\n';
        current += line;
    }
    // The last paragraph need not be followed by a blank line.
    finish();
    return out;
}

} // namespace kiv::licenses
