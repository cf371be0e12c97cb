// Relative paths shaped like a large project's files: a top folder, one to four words deep,
// some joined words, a number and an extension; deterministic.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace kiv::bench {

// `count` paths; with `with_accents` every fourth carries a two-byte letter.
inline std::vector<std::string> project_paths(std::size_t count, bool with_accents) {
    static const char* const dirs[] = {"src",  "tests", "crates", "lib",    "app",   "docs",
                                       "core", "ui",    "server", "client", "tools", "vendor"};
    static const char* const words[] = {"buffer", "editor", "render", "parser", "picker", "theme",
                                        "layout", "window", "widget", "search", "config", "keymap",
                                        "worker", "diff",   "review", "history"};
    static const char* const exts[] = {".rs", ".cpp", ".h", ".ts", ".md", ".toml", ".json"};
    std::mt19937 rng(42);
    std::vector<std::string> paths;
    paths.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string path = dirs[rng() % std::size(dirs)];
        const int depth = 1 + static_cast<int>(rng() % 4);
        for (int d = 0; d < depth; ++d) {
            path += '/';
            path += words[rng() % std::size(words)];
            if (rng() % 3 == 0)
                path += "_" + std::string(words[rng() % std::size(words)]);
        }
        if (with_accents && i % 4 == 0)
            path += "_r\xc3\xa9sum\xc3\xa9";
        path += std::to_string(i % 97);
        path += exts[rng() % std::size(exts)];
        paths.push_back(std::move(path));
    }
    return paths;
}

} // namespace kiv::bench
