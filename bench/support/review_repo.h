// A generated repository with local changes for the review benchmarks: `files` Rust files of
// `lines` lines in folders of 50, in which runs of `run` lines out of every 24 (from the tenth)
// are changed, so that git reports as many removed as added lines. Made in a temporary directory
// removed with it.
#pragma once

#include "git/diff.h"
#include "support/git_repo.h"
#include "sys/files.h"

#include <filesystem>
#include <memory>
#include <string>

namespace kiv::bench {

struct ChangedRepo {
    sys::TempDir dir;
    std::filesystem::path root;
    // What `git diff HEAD` prints, as the local source runs it.
    std::string diff;
};

inline std::unique_ptr<ChangedRepo> changed_repo(int files, int lines, int run) {
    auto r = std::make_unique<ChangedRepo>(
        ChangedRepo{*sys::TempDir::create("kiv-bench-review-"), {}, {}});
    isolate_git(r->dir.path());
    r->root = r->dir.path() / "repo";
    std::filesystem::create_directories(r->root);
    must_git(r->root, {"init", "-q"});
    auto text = [&](int file, bool changed) {
        std::string out;
        for (int i = 0; i < lines; ++i) {
            const bool edit = changed && i % 24 >= 10 && i % 24 < 10 + run;
            out += "    let value_" + std::to_string(i) + " = compute(file_" +
                   std::to_string(file) + (edit ? ", changed" : "") + ");\n";
        }
        return out;
    };
    auto path = [&](int file) {
        return r->root / ("dir" + std::to_string(file / 50)) /
               ("file" + std::to_string(file) + ".rs");
    };
    for (int f = 0; f < files; ++f) {
        std::filesystem::create_directories(path(f).parent_path());
        write_text(path(f), text(f, false));
    }
    must_git(r->root, {"add", "-A"});
    must_git(r->root, {"commit", "-q", "-m", "base"});
    for (int f = 0; f < files; ++f)
        write_text(path(f), text(f, true));
    r->diff = *git::diff::run(r->root, "HEAD", std::nullopt, 3);
    return r;
}

} // namespace kiv::bench
