// Keys and owner ids of crash-recovery snapshots, computed when an editor is created.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kiv::recovery {

// Counter of untitled keys, first value 1.
extern std::atomic<std::uint64_t> UNTITLED;
// Counter of owner ids, first value 1; editors and the recovery store share it.
extern std::atomic<std::uint64_t> OWNERS;

// The snapshot key of a document: the FNV-1a 64-bit hash of its path (invalid UTF-8 replaced by
// U+FFFD) as 16 lower-case hex digits, or "untitled-<pid>-<n>" with a fresh n when it has none.
std::string key_for(const std::optional<std::filesystem::path>& path);

// The process part of owner ids, computed once: "<pid>-<hex nanoseconds since 1970>".
const std::string& owner_process();

// A fresh owner id: owner_process(), a hyphen and the next value of OWNERS.
std::string new_owner();

} // namespace kiv::recovery
