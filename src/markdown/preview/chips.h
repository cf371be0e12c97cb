// The state behind a request chip: the brief of a pull or merge request a document mentions,
// asked of the request layer's provider, so that a chip names the same host and project and
// reads the same review decision as the request list.
#pragma once

#include "base/result.h"
#include "markdown/tasks.h"
#include "requests/records/forge.h"

#include <cstdint>
#include <filesystem>

namespace kiv::markdown::preview {

// Bytes of a request title a chip keeps: a chip shows one short line.
inline constexpr std::size_t CHIP_TITLE_LIMIT = 500;

// The brief of request `number` through the provider (GitHub or GitLab by its kind), each tool
// run bounded by tasks::FORGE_TIMEOUT; its title cut to one line of CHIP_TITLE_LIMIT bytes.
Result<tasks::RequestBrief> provider_brief(const requests::forge::Provider& provider,
                                           const std::filesystem::path& dir, std::uint64_t number,
                                           bool merge);

} // namespace kiv::markdown::preview
