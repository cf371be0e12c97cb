// The start-up sequence: what runs once the UI framework has finished launching, in a fixed
// order, turning a process that shows windows into a running editor.
#pragma once

#include "app/launch.h"
#include "app/open_paths.h"
#include "instance/instance.h"
#include "syntax/language.h"

#include <gui/app.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kiv::startup {

// Everything the process entry hands to the start-up sequence.
struct StartupInputs {
    std::vector<std::filesystem::path> paths;
    std::vector<std::string> args;
    std::unique_ptr<instance::Instance> instance;
    launch::TestModes modes;
    std::chrono::steady_clock::time_point launched_at;
    std::optional<open_paths::UrlReceiver> url_receiver;
    std::optional<instance::RequestReceiver> request_receiver;
    bool from_desktop = false;
};

// The requested paths sorted before any window opens.
struct PathPartition {
    std::optional<std::filesystem::path> root;
    std::vector<std::filesystem::path> extra_directories; // canonical
    std::vector<std::filesystem::path> inside_files;      // as requested
    std::vector<std::filesystem::path> outside_files;     // as requested
    std::vector<std::filesystem::path> missing;           // as requested

    // Extra directories, then inside files, then missing paths.
    std::vector<std::filesystem::path> beside() const;
};

// Sorts the paths into the first window's root, its files and what is routed beside it.
PathPartition partition_paths(const std::vector<std::filesystem::path>& paths);

// The languages compiled ahead of use: those of the paths, then the eleven common ones.
std::vector<syntax::LanguageId> warmup_languages(const std::vector<std::filesystem::path>& paths);

// The application menus of the bar, with their actions built from the catalogue.
std::vector<gui::Menu> application_menus();

// Sets the application menus as the menu bar, their keys written as the program's key captions.
void install_menu_bar(gui::App& app);

// Watches the configuration folder and reloads the settings of every workspace window when a
// TOML file below it changes (checked every 400 ms). Nothing when the folder does not exist.
void start_config_watcher(gui::App& app);

// The start-up callback: runs once on the main thread when launching has finished.
void run(StartupInputs inputs, gui::App& app);

} // namespace kiv::startup
