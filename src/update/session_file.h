// The file an update restart carries the open windows in: for each window its folder, its open
// files, its unsaved buffers (recovery records), its git trust and its clean buffers, plus the
// release notes to show afterwards. Paths that are not UTF-8 are kept byte for byte.
#pragma once

#include "base/result.h"
#include "recovery/recovery.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::updater::session {

inline constexpr std::string_view FILE_PREFIX = ".kiv-update-session-";
// The option of the new process that names the session file to restore.
inline constexpr std::string_view RESTORE_OPTION = "--restore-update-session";
inline constexpr std::size_t MAX_SESSION_BYTES = 67'108'864;

struct CleanBuffer {
    std::string key;
    std::string owner;
    friend bool operator==(const CleanBuffer&, const CleanBuffer&) = default;
};

struct ReleaseNotes {
    std::string version;
    std::string markdown;
    friend bool operator==(const ReleaseNotes&, const ReleaseNotes&) = default;
};

struct SavedWindow {
    std::optional<std::filesystem::path> root;
    std::vector<std::filesystem::path> files;
    std::vector<recovery::Snapshot> snapshots;
    bool git_trust_required = false;
    std::optional<std::filesystem::path> trusted_git_root;
    bool trusted_git_root_exact = false;
    std::vector<CleanBuffer> clean_buffers;
    friend bool operator==(const SavedWindow&, const SavedWindow&) = default;
};

struct SavedSession {
    std::vector<SavedWindow> windows;
    std::optional<ReleaseNotes> release_notes;
    friend bool operator==(const SavedSession&, const SavedSession&) = default;
};

// The compact JSON of a session. A path is a string when it is UTF-8, else {"bytes": "<hex>"}.
Result<std::string> to_json(const SavedSession& session);
// Reads a session: required and optional keys as written, unknown keys skipped, a repeated key
// refused, nothing but white space after the object.
Result<SavedSession> parse(std::string_view text);

// Whether a draft key or owner can name one file of the recovery directory.
bool is_file_name(std::string_view name);

} // namespace kiv::updater::session
