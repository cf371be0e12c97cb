// The terminal command: a launcher script at ~/.local/bin/kiv that runs this executable, and a
// marked block in the shell's start-up files that puts ~/.local/bin on PATH. Start-up files are
// appended in two phases with a rollback; the launcher is moved into place last.
#pragma once

#include "base/result.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::terminal_install {

namespace fs = std::filesystem;

inline constexpr std::string_view LAUNCHER_HEADER =
    "#!/bin/sh\n# Installed by Kiv: terminal launcher v1\n";
inline constexpr std::string_view POSIX_BLOCK =
    "\n# Kiv terminal command\n"
    "case \"$PATH\" in\n"
    "  \"$HOME/.local/bin\"|\"$HOME/.local/bin:\"*) ;;\n"
    "  *) export PATH=\"$HOME/.local/bin:$PATH\" ;;\n"
    "esac\n";
inline constexpr std::string_view FISH_BLOCK = "\n# Kiv terminal command\n"
                                               "if test \"$PATH[1]\" != \"$HOME/.local/bin\"\n"
                                               "    set -gx PATH \"$HOME/.local/bin\" $PATH\n"
                                               "end\n";

// One planned edit: the start-up file and the block to append to it.
using PlannedEdit = std::pair<fs::path, std::string>;

struct Install {
    fs::path home;
    fs::path executable;
    std::string shell;
    fs::path config_home;
    std::optional<std::string> zdotdir;
    // How long the zsh probe may take.
    std::chrono::milliseconds probe_limit{5000};

    // Installs the launcher and the start-up blocks; answers the launcher's path.
    Result<fs::path> run() const;
    // The zsh start-up file that an interactive (-i, .zshrc) or login (-li, .zlogin) zsh reads.
    Result<fs::path> zsh_probe(std::string_view flag, std::string_view file) const;
};

// The launcher's text for an executable path.
std::string launcher_script(const fs::path& executable);

// Reads the environment and the running executable's path; touches no file.
Result<Install> prepare();

// Appends the blocks, then moves the finished launcher from `temporary` to `launcher`; on a
// failure every start-up file is put back as it was, unless it changed meanwhile.
Status update_profiles(std::vector<PlannedEdit> edits, const fs::path& temporary,
                       const fs::path& launcher);

// The file the probe's output names, or its error (exposed for tests of the reader).
Result<fs::path> read_probe_output(std::string_view output, std::string_view file);

} // namespace kiv::terminal_install
