// Reading a document for a window off the UI thread: only regular files, and a very large one
// only once the user agreed.
#pragma once

#include "result.h"
#include "text/buffer.h"

#include <gui/app.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <variant>

namespace kiv::workspace {

// Files larger than this are read only after the user agreed to it.
inline constexpr std::uint64_t LARGE_FILE_BYTES = std::uint64_t{256} << 20;

// One read: the path, whether a large file may be read, and the placeholder's cancel flag
// (set when the placeholder is closed; checked before and after the read).
struct LoadRequest {
    std::filesystem::path path;
    bool allow_large = false;
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

// The file is larger than LARGE_FILE_BYTES and was not read; ask, then retry with allow_large.
struct TooLarge {
    std::uint64_t size = 0;
};
// The placeholder was closed; nothing was produced.
struct LoadCancelled {};

using LoadOutcome = std::variant<text::Buffer, TooLarge, LoadCancelled>;

// Reads and decodes the file: the descriptor is opened without blocking and examined with
// fstat before anything is read, so a FIFO, a device or a directory fails with a message
// instead of blocking or exhausting memory. Invalid UTF-8 loads read-only with U+FFFD.
Result<LoadOutcome> load_document(const LoadRequest& request);

// Runs load_document on the background executor.
gui::BackgroundTask<Result<LoadOutcome>> start_load(gui::App& app, LoadRequest request);

// The question shown before a large file is read.
std::string large_file_question(const std::filesystem::path& path, std::uint64_t size);

} // namespace kiv::workspace
