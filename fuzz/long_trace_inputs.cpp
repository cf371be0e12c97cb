// Writes the long shapes of pasted text that the trace view's reference parser must handle in
// linear time, far beyond the sizes a fuzzer reaches: the folder named on the command line gets
// one file per shape, replayed through the trace_references target.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string repeat(std::string_view piece, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes)
        out += piece;
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    constexpr std::size_t MB = 1'000'000;
    const std::vector<std::pair<const char*, std::string>> shapes = {
        {"dotted_520k_no_colon", repeat("a.", 520'000)},
        {"dotted_1m_then_line", repeat("a.", MB) + "~:1"},
        {"dotted_1m_then_reference", repeat("a.", MB) + " src/a.rs:3\n"},
        {"tilde_in_dotted_1m", repeat("a.", MB / 2) + "~" + repeat("a.", MB / 2) + ":7"},
        {"paths_with_lines_1m", repeat("k.c:1:", MB)},
        {"slashes_1m", repeat("/a.b", MB) + ":9"},
        {"open_frames_1m", repeat("File \"", MB) + "x.py\", line 3"},
        {"file_addresses_1m", repeat("file:///a", MB) + ":4"},
        {"short_lines_1m", repeat("a.b.c.d~:1\n", MB)},
    };
    for (const auto& [name, text] : shapes) {
        std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", name);
            return 1;
        }
    }
    return 0;
}
