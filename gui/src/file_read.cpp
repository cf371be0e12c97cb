/*
 * Forwards file reads to a function that a platform backend installs with set_file_read; until one
 * is installed, read_file returns an error without touching the path.
 */
#include "gui/detail/file_read.h"

#include <atomic>

namespace gui::detail {

namespace {
std::atomic<FileRead> backend_read{nullptr};
} // namespace

void set_file_read(FileRead read) {
    backend_read.store(read, std::memory_order_release);
}

Result<std::vector<std::byte>> read_file(const std::string& path) {
    FileRead read = backend_read.load(std::memory_order_acquire);
    if (!read)
        return fail("no file reads without a platform backend");
    return read(path);
}

} // namespace gui::detail
