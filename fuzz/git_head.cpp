// A repository's HEAD and packed-refs files, read for the status without running git. The input
// is HEAD, then a NUL and the packed-refs text (no NUL: no packed-refs file).
#include "check.h"
#include "git/command.h"
#include "sys/files.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    kiv::fuzz::check(bool(out), "the fixture file is written");
}

bool object_name(std::string_view text) {
    return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // In memory where the system has it: on a journalling file system rewriting a file
    // flushes it to disk at every close, which cost most of an execution.
    static std::optional<kiv::sys::TempDir> dir = [] {
        std::error_code ec;
        const fs::path shm = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::path();
        auto made = kiv::sys::TempDir::create("kiv-fuzz-head-", shm);
        kiv::fuzz::check(made.has_value(), "a temporary folder");
        return std::optional<kiv::sys::TempDir>(std::move(*made));
    }();
    const fs::path& root = dir->path();
    std::string_view text = kiv::fuzz::text_of(data, size);
    std::size_t nul = text.find('\0');
    write(root / "HEAD", text.substr(0, nul));
    std::error_code ec;
    if (nul == std::string_view::npos)
        fs::remove(root / "packed-refs", ec);
    else
        write(root / "packed-refs", text.substr(nul + 1));

    auto head = kiv::git::command::head_from_files(root, {});
    kiv::fuzz::check(!head || object_name(*head) || *head == "ref: refs/heads/unborn",
                     "HEAD is an object name or an unborn branch");
    return 0;
}
