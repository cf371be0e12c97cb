// A publisher's release checked as the installed program will take it, by the same code: the
// channel's manifest and its signature, the archive's size and digest, its entries, and the
// unpacked folder's signature and metadata, all under this executable's own stamp.
#pragma once

#include "base/result.h"

#include <filesystem>

namespace kiv::updater::release {

// Checks the channel laid out in `dir` (latest.json, releases/<version>/...) for the release of
// this executable's version. The error is the sentence the installed program would fail with,
// its cause the detail.
Status check_published(const std::filesystem::path& dir);

} // namespace kiv::updater::release
