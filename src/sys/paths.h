// Where the user's files live: home directory lookups.
#pragma once

#include <filesystem>
#include <optional>

namespace kiv::sys {

// The home field of the effective user's password-database entry, when it is not empty.
std::optional<std::filesystem::path> password_home();

// The user's home directory: HOME when it is an absolute path, else the password database.
// A relative or empty HOME is ignored so that nothing lands below the working directory.
std::optional<std::filesystem::path> home_dir();

// An XDG base-directory variable: its value when set to an absolute path, else none
// (the XDG rules ignore empty and relative values).
std::optional<std::filesystem::path> xdg_dir(const char* name);

} // namespace kiv::sys
