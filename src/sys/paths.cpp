/*
 * Finds the user's directories from environment variables, with the password database as the
 * fallback for the home directory, and yields nothing rather than a relative path.
 */
#include "sys/paths.h"

#include "sys/environment.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace kiv::sys {

std::optional<std::filesystem::path> password_home() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry; only the null result tells.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] == '\0')
        return std::nullopt;
    // pw_dir points into the local buffer, so the path must copy it before returning.
    return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> home_dir() {
    if (auto home = env_text("HOME"); home && !home->empty() && home->front() == '/')
        return std::filesystem::path(*home);
    auto home = password_home();
    if (home && home->is_absolute())
        return home;
    return std::nullopt;
}

std::optional<std::filesystem::path> xdg_dir(const char* name) {
    auto value = env_text(name);
    if (!value || value->empty() || value->front() != '/')
        return std::nullopt;
    return std::filesystem::path(*value);
}

} // namespace kiv::sys
