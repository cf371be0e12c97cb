/*
 * Publishes a report in two steps, so that a reader never finds a half-written one: the bytes go
 * to a uniquely named temporary in the same folder, which is then renamed to the final name.
 */
#include "instrument/report_file.h"

#include "sys/files.h"
#include "sys/process.h"

#include <atomic>
#include <chrono>
#include <system_error>

namespace kiv::instrument {

namespace fs = std::filesystem;

namespace {

// A name in the report's folder that no other writer of this process or another one picks.
fs::path temporary_beside(const fs::path& path, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // The process id separates processes and the counter separates calls within one; run.json
    // becomes ".run.json.<pid>.0.<stamp>.tmp".
    fs::path name = "." + path.filename().string() + "." + std::to_string(sys::own_pid()) + "." +
                    std::to_string(counter++) + "." + std::to_string(stamp + attempt) + ".tmp";
    return path.parent_path() / name;
}

} // namespace

Status write_new_file(const fs::path& path, std::string_view bytes) {
    if (!path.has_filename())
        return fail(path.string() + ": not a file name");
    fs::path temporary;
    for (unsigned attempt = 0;; ++attempt) {
        temporary = temporary_beside(path, attempt);
        auto created = sys::create_new_file(temporary, bytes, 0666);
        if (!created)
            return fail(created.error());
        if (*created)
            break;
        // Only a false result is retried, for up to 17 attempts (0 to 16); an error ends the loop
        // at once.
        if (attempt == 16)
            return fail(temporary.string() + ": could not create a temporary file");
    }
    if (auto moved = sys::rename_without_replacing(temporary, path); !moved) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return moved;
    }
    // A bare name such as run.json has an empty parent, which means the current folder. The sync
    // result is ignored because the report is already in place.
    fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    (void)sys::sync_dir(dir);
    return ok();
}

fs::path trace_path(const fs::path& report) {
    fs::path out = report;
    out.replace_extension("trace.json");
    return out;
}

} // namespace kiv::instrument
