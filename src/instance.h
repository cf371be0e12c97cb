// The single running instance: the launch request, the private runtime directory where
// instances meet, and the hand-off options a successor process takes from its arguments.
#pragma once

#include "result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kiv::instance {

// One launch: paths from a shell, documents from the desktop, or an update session to reopen.
struct OpenRequest {
    // Paths given on a shell's command line.
    struct Paths {
        std::vector<std::filesystem::path> paths;
        friend bool operator==(const Paths&, const Paths&) = default;
    };
    // Paths handed over by the desktop.
    struct Documents {
        std::vector<std::filesystem::path> paths;
        friend bool operator==(const Documents&, const Documents&) = default;
    };
    // A saved update session, reopened once the process `after` has exited.
    struct RestoreSession {
        std::filesystem::path path;
        std::optional<std::uint32_t> after;
        friend bool operator==(const RestoreSession&, const RestoreSession&) = default;
    };

    std::variant<Paths, Documents, RestoreSession> kind;
    friend bool operator==(const OpenRequest&, const OpenRequest&) = default;
};

// Takes "--after-exit <pid>" out of the arguments; none (arguments unchanged) when absent
// or not a valid unsigned 32-bit number.
std::optional<std::uint32_t> take_after_exit(std::vector<std::string>& args);

// Takes "--handed <count>" out of the arguments; none (arguments unchanged) when absent or
// not a valid unsigned 64-bit number.
std::optional<std::uint64_t> take_handed(std::vector<std::string>& args);

// Takes "--lock-fd <fd>" out of the arguments and answers the descriptor with close-on-exec
// set, or -1: absent, not a number, negative, standard input/output/error, or not open.
int take_lock_fd(std::vector<std::string>& args);

// The private runtime directory for this user, login session, boot, configuration
// directory and recovery directory; created (mode 0700) and checked on the way. It lies in
// $XDG_RUNTIME_DIR/kiv when the session has a private runtime directory, else in
// ~/.kiv-runtime, else (no home directory) in a private temporary directory.
Result<std::filesystem::path> runtime_dir(const std::filesystem::path& config_dir,
                                          const std::filesystem::path& recovery_dir);

// runtime_dir below the given base directory (none: the temporary directory, which must
// be private).
Result<std::filesystem::path> runtime_dir_for(const std::optional<std::filesystem::path>& base,
                                              const std::filesystem::path& config_dir,
                                              const std::filesystem::path& recovery_dir);

// Creates the directory if missing (one level, 0700) and checks that it is a real
// directory that belongs to the effective user alone. Never repairs permissions.
Status private_dir(const std::filesystem::path& path);

// The file system's own spelling of a path (absolute, links resolved); a missing
// directory is created first so that it has one.
Result<std::filesystem::path> spelled(const std::filesystem::path& path);

} // namespace kiv::instance
