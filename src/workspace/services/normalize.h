// The one form a path takes in a window: absolute, canonical where the disk knows it.
#pragma once

#include <filesystem>

namespace kiv::workspace {

// Makes a path absolute and canonical through the file system, falling back to the longest
// ancestor that resolves; never fails.
std::filesystem::path normalize(const std::filesystem::path& path);

} // namespace kiv::workspace
