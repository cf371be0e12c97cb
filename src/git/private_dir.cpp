/*
 * Builds small git directories on disk and keeps up to 32 of them for reuse, one per repository. A
 * shared request reuses the stored directory only if the wanted contents are equal and the files
 * still match the stamps taken when it was made; otherwise a new one is filled, stamped and stored
 * in its place. One mutex guards the map, and shared pointers keep a dropped directory alive for
 * its remaining users.
 */
#include "git/private_dir.h"

#include "git/filters.h"

#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

namespace kiv::git {

namespace fs = std::filesystem;

namespace {

Error fs_error(const std::error_code& code) {
    return Error::os(code.value());
}

Status write_file(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return fail(Error::os());
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out)
        return fail(Error::os());
    return ok();
}

Status fill(const fs::path& root, const PrivateDirContents& contents) {
    std::error_code ec;
    // create_directory returns false without an error when the name already exists, so that case
    // is reported as EEXIST.
    for (const char* sub : {"objects", "refs"})
        if (!fs::create_directory(root / sub, ec) || ec)
            return fail(ec ? fs_error(ec) : Error::os(EEXIST));
    for (auto [name, wanted] :
         {std::pair{"exclude", contents.exclude}, std::pair{"attributes", contents.attributes}}) {
        if (!wanted)
            continue;
        fs::create_directories(root / "info", ec);
        if (ec)
            return fail(fs_error(ec));
        fs::create_symlink(contents.common_dir / "info" / name, root / "info" / name, ec);
        if (ec)
            return fail(fs_error(ec));
    }
    TRY(write_file(root / "HEAD", contents.head));
    TRY(write_file(root / "config", contents.config));
    return ok();
}

// A kept directory, with the stamps of its files as made.
struct Kept {
    PrivateDirContents contents;
    std::shared_ptr<const sys::TempDir> dir;
    std::optional<MetadataStamp> head, config, objects, refs, info;
};

std::optional<MetadataStamp> link_stamp(const fs::path& path) {
    // The link itself, not the file it names: that one is the user's to edit.
    std::error_code ec;
    fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::is_symlink(status))
        return std::nullopt;
    // An empty stamp that only says the link is there; untouched tests has_value and not the
    // fields.
    return MetadataStamp{};
}

Kept stamp(PrivateDirContents contents, std::shared_ptr<const sys::TempDir> dir) {
    // This reference outlives the move of `dir` below, which hands on the pointer and leaves the
    // TempDir where it is.
    const fs::path& root = dir->path();
    Kept kept{std::move(contents), std::move(dir), {}, {}, {}, {}, {}};
    kept.head = metadata_stamp(root / "HEAD");
    kept.config = metadata_stamp(root / "config");
    kept.objects = metadata_stamp(root / "objects");
    kept.refs = metadata_stamp(root / "refs");
    kept.info = metadata_stamp(root / "info");
    return kept;
}

bool untouched(const Kept& kept) {
    const fs::path& root = kept.dir->path();
    // HEAD must have a stamp, because two absent stamps compare equal and a directory never
    // stamped properly would pass. For "info" that equality is wanted: with no links asked for it
    // is absent both times, and one that appears later fails the check.
    if (!kept.head || metadata_stamp(root / "HEAD") != kept.head ||
        metadata_stamp(root / "config") != kept.config ||
        metadata_stamp(root / "objects") != kept.objects ||
        metadata_stamp(root / "refs") != kept.refs || metadata_stamp(root / "info") != kept.info)
        return false;
    return link_stamp(root / "info" / "exclude").has_value() == kept.contents.exclude &&
           link_stamp(root / "info" / "attributes").has_value() == kept.contents.attributes;
}

constexpr std::size_t KEPT_LIMIT = 32;

struct KeptDirs {
    std::mutex mutex; // guards `by_repository`
    // One directory per repository (its git directory): the newest contents.
    std::map<fs::path, Kept> by_repository;
};

KeptDirs& KEPT() {
    static KeptDirs kept;
    return kept;
}

Result<std::shared_ptr<const sys::TempDir>> made(const PrivateDirContents& contents) {
    auto dir = std::make_shared<const sys::TempDir>(TRY(sys::TempDir::create("kiv-git-status-")));
    TRY(fill(dir->path(), contents));
    return dir;
}

} // namespace

Result<PrivateDir> make_private_dir(const PrivateDirContents& contents) {
    return PrivateDir(TRY(made(contents)));
}

Result<PrivateDir> shared_private_dir(const fs::path& git_dir, const PrivateDirContents& contents) {
    KeptDirs& kept = KEPT();
    // Held while the directory is made too, so two threads asking for the same repository do not
    // each build one.
    std::lock_guard lock(kept.mutex);
    auto it = kept.by_repository.find(git_dir);
    if (it != kept.by_repository.end() && it->second.contents == contents && untouched(it->second))
        return PrivateDir(it->second.dir);
    std::shared_ptr<const sys::TempDir> dir = TRY(made(contents));
    // Reached only once the new directory is complete, so a failure above leaves the map as it
    // was. The stale entry has to go first because emplace does not replace an existing key. A
    // full map gives up its first key in path order, not its oldest entry.
    if (it != kept.by_repository.end())
        kept.by_repository.erase(it);
    else if (kept.by_repository.size() >= KEPT_LIMIT)
        kept.by_repository.erase(kept.by_repository.begin());
    kept.by_repository.emplace(git_dir, stamp(contents, dir));
    return PrivateDir(std::move(dir));
}

void drop_private_dirs() {
    KeptDirs& kept = KEPT();
    std::lock_guard lock(kept.mutex);
    kept.by_repository.clear();
}

std::size_t kept_private_dirs() {
    KeptDirs& kept = KEPT();
    std::lock_guard lock(kept.mutex);
    return kept.by_repository.size();
}

} // namespace kiv::git
