// Where links of rendered Markdown lead on this machine: web addresses handed to the desktop,
// wiki pages and local files searched below the preview's roots, heading anchors, and the
// local images a document may show.
#pragma once

#include "markdown/model.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::markdown::preview {

namespace fs = std::filesystem;

// Largest image file a preview shows.
inline constexpr std::uint64_t IMAGE_FILE_LIMIT = 32ull << 20;

// Whether an address may go to the desktop's handler: http, https or mailto, no control
// characters, no leading '-'.
bool safe_url(std::string_view address);

// A mailto address as it may go to the desktop's mail program: the recipients, and of the
// header fields only the subject and the body. Others (attach, cc, bcc, from...) are dropped, so
// a document cannot have a mail program attach a local file or copy the mail elsewhere.
std::string mail_link(std::string_view address);

// Whether `path` is `root` or lies below it, both made canonical.
bool lies_under(const fs::path& path, const fs::path& root);

// The local file an image source names: none for http(s) sources and without a base folder;
// otherwise the canonical path of a regular file of at most IMAGE_FILE_LIMIT bytes below the
// base folder or one of `roots`.
std::optional<fs::path> local_image_path(std::string_view source,
                                         const std::optional<std::string>& base_dir,
                                         const std::vector<fs::path>& roots = {});

// The slug of a heading's text: letters, digits, white space and '-' kept, trimmed, lower-cased,
// spaces as '-'.
std::string heading_slug(std::string_view text);

// The file a wiki target names below one of the roots: a direct path (with ".md" added when it
// has no extension), else a search by name preferring Markdown files. Runs on a background
// thread.
std::optional<fs::path> resolve_wikilink(const std::vector<fs::path>& roots,
                                         std::string_view target);

} // namespace kiv::markdown::preview
