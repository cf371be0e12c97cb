// The terminal command: a link at ~/.local/bin/kiv (the user's own bin folder) to this
// executable. No shell start-up file is touched: where that folder is not on PATH, the answer
// says which line to add to which file.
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
// The line that puts the folder on PATH, for sh-like shells and for fish.
inline constexpr std::string_view POSIX_PATH_LINE = "export PATH=\"$HOME/.local/bin:$PATH\"";
inline constexpr std::string_view FISH_PATH_LINE = "fish_add_path ~/.local/bin";

// What an installation did.
struct Installed {
    fs::path link;
    // When the link's folder is not on PATH: the sentence naming the line to add and the file.
    std::optional<std::string> path_advice;
};

struct Install {
    fs::path home;
    fs::path executable;
    std::string shell;
    fs::path config_home;
    std::optional<std::string> zdotdir;
    // This process's PATH, which a terminal opened from the desktop inherits.
    std::string path;
    // How long the zsh probe may take.
    std::chrono::milliseconds probe_limit{5000};

    // Makes the link (an earlier launcher of this program is replaced, one that already runs
    // this executable is kept) and says how to put its folder on PATH when it is not.
    Result<Installed> run() const;
    // The sentence naming the line that puts ~/.local/bin on PATH and the start-up file of the
    // user's shell to add it to.
    std::string path_advice() const;
    // The zsh start-up file that an interactive (-i, .zshrc) or login (-li, .zlogin) zsh reads.
    Result<fs::path> zsh_probe(std::string_view flag, std::string_view file) const;
};

// The text of the launcher script an earlier version of this command, and `make install`, wrote
// for an executable path.
std::string launcher_script(const fs::path& executable);

// Reads the environment and the running executable's path; touches no file.
Result<Install> prepare();

// Whether `folder` is an entry of a PATH value.
bool on_path(std::string_view path, const fs::path& folder);

// The file the probe's output names, or its error (exposed for tests of the reader).
Result<fs::path> read_probe_output(std::string_view output, std::string_view file);

} // namespace kiv::terminal_install
