#include "markdown/preview/links.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "project/walk.h"
#include "sys/files.h"
#include "text/case.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <system_error>

namespace kiv::markdown::preview {

bool safe_url(std::string_view address) {
    if (address.empty() || address.front() == '-')
        return false;
    if (!address.starts_with("http://") && !address.starts_with("https://") &&
        !address.starts_with("mailto:"))
        return false;
    for (unsigned char c : address)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

std::string mail_link(std::string_view address) {
    constexpr std::string_view SCHEME = "mailto:";
    std::string_view rest = address.substr(std::min(address.size(), SCHEME.size()));
    rest = rest.substr(0, rest.find('#'));
    const std::size_t question = rest.find('?');
    std::string out = std::string(SCHEME) + std::string(rest.substr(0, question));
    if (question == std::string_view::npos)
        return out;
    std::string_view fields = rest.substr(question + 1);
    char separator = '?';
    while (!fields.empty()) {
        const std::size_t amp = fields.find('&');
        const std::string_view field = fields.substr(0, amp);
        fields = amp == std::string_view::npos ? std::string_view() : fields.substr(amp + 1);
        const std::string name = ascii_lower(field.substr(0, field.find('=')));
        if (name != "subject" && name != "body")
            continue;
        out += separator;
        out += field;
        separator = '&';
    }
    return out;
}

namespace {
std::optional<fs::path> resolved(const fs::path& p) {
    std::error_code ec;
    auto c = fs::canonical(p, ec);
    if (ec)
        return std::nullopt;
    return c;
}

bool has_prefix(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty())
            continue;
        if (p == path.end() || *p != *r)
            return false;
    }
    return true;
}
} // namespace

bool lies_under(const fs::path& path, const fs::path& root) {
    auto p = resolved(path), r = resolved(root);
    return p && r && has_prefix(*p, *r);
}

std::optional<fs::path> local_image_path(std::string_view source,
                                         const std::optional<std::string>& base_dir,
                                         const std::vector<fs::path>& roots) {
    if (source.starts_with("http://") || source.starts_with("https://") || !base_dir ||
        source.empty())
        return std::nullopt;
    fs::path base(*base_dir);
    auto found = resolved(base / fs::path(std::string(source)));
    if (!found)
        return std::nullopt;
    bool inside = lies_under(*found, base);
    for (const auto& root : roots)
        inside = inside || lies_under(*found, root);
    if (!inside)
        return std::nullopt;
    auto file = sys::open_for_reading(*found, {.max_bytes = IMAGE_FILE_LIMIT});
    if (!file || file->kind != sys::FileRead::Read)
        return std::nullopt;
    return found;
}

std::string heading_slug(std::string_view text) {
    std::string kept;
    for (std::size_t i = 0; i < text.size();) {
        // Invalid bytes decode to U+FFFD, which is neither kept nor white space.
        const text::utf8::Decoded d = text::utf8::decode_lossy(text, i);
        const auto c = static_cast<UChar32>(d.code_point);
        if (u_isalnum(c) || u_isUWhiteSpace(c) || c == '-')
            kept.append(text.substr(i, d.length));
        i += d.length;
    }
    std::string slug = text::lower_case(text::utf8::trim(kept));
    for (char& c : slug)
        if (c == ' ')
            c = '-';
    return slug;
}

namespace {
bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

} // namespace

std::optional<fs::path> resolve_wikilink(const std::vector<fs::path>& roots,
                                         std::string_view target) {
    const std::string_view t = trim_end(trim_start(target, kBlank), " \t/");
    if (t.empty())
        return std::nullopt;
    const std::string_view last = split_fields(t, '/', EmptyFields::keep).back();
    const auto dot = last.rfind('.');
    const bool has_extension = dot != std::string::npos && dot != 0 && last != "..";
    for (const auto& root : roots) {
        fs::path direct = root / fs::path(std::string(t));
        if (regular_file(direct))
            return direct;
        if (!has_extension && regular_file(root / fs::path(std::string(t) + ".md")))
            return root / fs::path(std::string(t) + ".md");
    }
    const std::string lowered = text::lower_case(t);
    const std::vector<std::string_view> segments = split_fields(lowered, '/', EmptyFields::keep);
    const std::string_view wanted = segments.back();
    std::optional<fs::path> remembered;
    for (const auto& root : roots) {
        std::optional<fs::path> found;
        workspace::project::walk(root, {}, [&](const workspace::project::WalkEntry& e) {
            const std::string name = e.path.filename().string();
            if (name.starts_with("."))
                return workspace::project::WalkStep::Skip;
            if (e.type != workspace::project::EntryType::File)
                return workspace::project::WalkStep::Continue;
            const std::string lower = text::lower_case(name);
            const auto d = lower.rfind('.');
            const std::string stem = d == std::string::npos || d == 0 ? lower : lower.substr(0, d);
            if (stem != wanted && lower != wanted)
                return workspace::project::WalkStep::Continue;
            if (segments.size() > 1) {
                fs::path dir = e.path.parent_path();
                for (std::size_t i = segments.size() - 1; i-- > 0;) {
                    if (text::lower_case(dir.filename().string()) != segments[i])
                        return workspace::project::WalkStep::Continue;
                    dir = dir.parent_path();
                }
            }
            if (d != std::string::npos && lower.substr(d + 1) == "md") {
                found = e.path;
                return workspace::project::WalkStep::Stop;
            }
            if (!remembered)
                remembered = e.path;
            return workspace::project::WalkStep::Continue;
        });
        if (found)
            return found;
    }
    return remembered;
}

} // namespace kiv::markdown::preview
