/*
 * Takes an accepted release from download to the swap with the installed folder. `Staged::prepare`
 * makes a staging folder beside the target, downloads and unpacks into it and verifies the result;
 * `Staged::install` later takes a lock, confirms the target is still the same folder, verifies
 * again and exchanges the two. The staging folder belongs to a `TempDir`, so a failure on the way
 * deletes it, and after the swap it holds the replaced copy. `sweep_stale` removes old staging
 * folders that no owner deleted.
 */
#include "update/staged.h"

#include "base/json.h"
#include "base/strings.h"
#include "sys/files.h"
#include "sys/log.h"
#include "update/build_settings.h"
#include "update/libraries.h"

#include <cerrno>
#include <cstdlib>

namespace kiv::updater::install {

namespace {

// Reports failure through `ec`, never with a zero code: an error without a system code becomes
// EIO, since callers test `ec` alone. Success clears it, so one `ec` can serve several reads.
std::string read_file(const fs::path& path, std::error_code& ec) {
    auto read = sys::read_file(path, sys::ANY_FILE);
    if (!read) {
        int code = read.error().os_code();
        ec = std::error_code(code ? code : EIO, std::generic_category());
        return {};
    }
    ec.clear();
    return std::move(read->bytes);
}

// The loaded library; only used after `unpack` has loaded it.
const libraries::Archive& ar() {
    return **libraries::archive();
}

// The handle is made by a member initialiser that calls `ar()`, so the library must be loaded
// before a Reader is constructed. The destructor frees the handle on each way out of `unpack`.
struct Reader {
    archive* a = ar().archive_read_new();
    ~Reader() { ar().archive_read_free(a); }
};

// Needs the loaded library just as Reader does. The destructor drops the result of the free, so
// `unpack` closes the handle itself to learn of late errors.
struct Writer {
    archive* a = ar().archive_write_disk_new();
    ~Writer() { ar().archive_write_free(a); }
};

// Walks the name part by part. With a root called "root", "root/" gives "root" and then an empty
// last part, which is allowed because directory entries end in a slash. "root//x" has an empty
// part in the middle and is refused, as is "root/../x".
Status check_entry_path(std::string_view name) {
    if (name.empty())
        return fail("Unexpected update archive path");
    if (name.front() == '/')
        return fail("Unexpected update archive path");
    std::size_t start = 0, index = 0;
    // The bound includes the size itself, so that the empty part after a trailing slash is still
    // visited.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        std::string_view part = name.substr(start, end - start);
        const bool last = end == name.size();
        if ((part.empty() && !last) || part == "." || part == "..")
            return fail("Unexpected update archive path");
        // Holding the first part to the root keeps entries out of the rest of the staging folder,
        // where `prepare` puts the downloaded archive.
        if (index == 0 && part != ARCHIVE_ROOT)
            return fail("Unexpected update archive path");
        if (end == name.size())
            break;
        start = end + 1;
        ++index;
    }
    return ok();
}

// Metadata values, compared exactly after surrounding blanks are dropped. The cause names the
// value that differs, for the log and for a publisher's release check.
Status check_metadata(const fs::path& app, const release::Version& version) {
    std::error_code ec;
    std::string text = read_file(app / METADATA, ec);
    if (ec)
        return fail(Error::os(ec.value()).context("Unexpected update bundle metadata"));
    auto parsed = parse_json_unique_keys(text);
    if (!parsed || !parsed->is_object())
        return fail(Error(std::string(METADATA) + " is not a JSON object")
                        .context("Unexpected update bundle metadata"));
    // Version and build must both equal this text: for 1.4, " 1.4 " passes after trimming, but
    // "1.4.0" fails, and so does the number 1.4, because only strings are accepted.
    const std::string expected = version.text();
    const std::pair<const char*, std::string> wanted[] = {
        {"identifier", std::string(build::APP_IDENTIFIER)},
        {"executable", "kiv"},
        {"version", expected},
        {"build", expected},
    };
    for (const auto& [key, value] : wanted) {
        auto it = parsed->find(key);
        if (it == parsed->end() || !it->is_string())
            return fail(Error(std::string(METADATA) + " has no text `" + key + "`")
                            .context("Unexpected update bundle metadata"));
        if (std::string got = std::string(trim(it->get<std::string>(), kJsonSpace)); got != value)
            return fail(Error(std::string(METADATA) + " has `" + key + "` \"" + got +
                              "\" where \"" + value + "\" is expected")
                            .context("Unexpected update bundle metadata"));
    }
    return ok();
}

// Serves both the new folder and the installed one, so it adds no sentence of its own to an error;
// each caller supplies the context that fits.
Status signed_by_publisher(std::string_view key, const fs::path& folder) {
    std::error_code ec;
    std::string executable = read_file(folder / EXECUTABLE, ec);
    if (ec)
        return fail(Error::os(ec.value()));
    std::string signature = read_file(folder / EXECUTABLE_SIGNATURE, ec);
    if (ec)
        return fail(Error::os(ec.value()));
    return release::verify_signature(key, executable, signature);
}

} // namespace

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    // On self-assignment the steps below would hand the folder to `gone` and delete it while the
    // object is still in use.
    if (this != &other) {
        // `gone` takes the old folder before `path_` is overwritten and deletes it at the end of
        // this block.
        TempDir gone(std::move(*this));
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

TempDir::~TempDir() {
    // An empty path means that nothing is owned, as after a move.
    if (path_.empty())
        return;
    // A destructor must not throw, so the removal reports through an error code and a failure is
    // only logged.
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (ec)
        sys::logger("kiv::updater")->warn("Could not delete {}: {}", path_.string(), ec.message());
}

Status unpack(const fs::path& archive_path, const fs::path& into) {
    // Loading comes first and can fail with a message here. After it, `ar()` dereferences the
    // library without a check, and both handles below depend on that.
    TRY(libraries::archive());
    Reader reader;
    // Only gzip and tar support is switched on, so an archive in another format, such as zip, ends
    // in a read error.
    ar().archive_read_support_filter_gzip(reader.a);
    ar().archive_read_support_format_tar(reader.a);
    if (ar().archive_read_open_filename(reader.a, archive_path.c_str(), 65536) != ARCHIVE_OK)
        return fail(ar().archive_error_string(reader.a) ? ar().archive_error_string(reader.a)
                                                        : "Cannot read the update archive");
    Writer writer;
    // The names were checked to be relative and plain before they are joined to the staging
    // folder, whose own absolute path the disk writer would otherwise refuse.
    ar().archive_write_disk_set_options(
        writer.a, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                      ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);
    // Both counters live outside the loop because the limits apply to the whole archive, not to
    // one entry.
    std::size_t entries = 0;
    std::uint64_t total = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        int r = ar().archive_read_next_header(reader.a, &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r != ARCHIVE_OK)
            return fail(ar().archive_error_string(reader.a) ? ar().archive_error_string(reader.a)
                                                            : "Cannot read the update archive");
        // The count is raised before the test, so exactly MAX_ENTRIES entries pass and the next
        // one fails.
        if (++entries > MAX_ENTRIES)
            return fail("Update archive has too many entries");
        const char* raw = ar().archive_entry_pathname(entry);
        std::string name = raw ? raw : "";
        TRY(check_entry_path(name));
        const mode_t type = ar().archive_entry_filetype(entry);
        // A hard link can carry the type of a regular file, so the link targets are tested as well
        // as the type. Links are refused because a later entry could be written through one to a
        // place outside the staging folder.
        if (ar().archive_entry_hardlink(entry) || ar().archive_entry_symlink(entry) ||
            (type != AE_IFREG && type != AE_IFDIR))
            return fail("Update archive contains a link or special file");
        const la_int64_t size = ar().archive_entry_size(entry);
        // The sign is tested first, since -1 would cast to the largest 64-bit value, and added to
        // a total of 0 that does not wrap. The second test catches a sum that wrapped below the
        // old total.
        if (size < 0 || total + static_cast<std::uint64_t>(size) < total)
            return fail("Invalid archive size");
        total += static_cast<std::uint64_t>(size);
        // The limit is applied to the declared sizes before any data of this entry is written.
        if (total > MAX_UNPACKED)
            return fail("Update archive is too large");
        const fs::path destination = into / name;
        ar().archive_entry_set_pathname(entry, destination.c_str());
        // The mask drops write permission for group and others and the set-user, set-group and
        // sticky bits: 0777 and 04755 become 0755, and 0664 becomes 0644. The writer applies the
        // mode exactly, without the process's umask.
        ar().archive_entry_set_perm(entry, ar().archive_entry_perm(entry) & 0755);
        if (ar().archive_write_header(writer.a, entry) != ARCHIVE_OK)
            return fail(Error(ar().archive_error_string(writer.a)
                                  ? ar().archive_error_string(writer.a)
                                  : "write failed")
                            .context("Could not unpack the update"));
        const void* block = nullptr;
        size_t length = 0;
        la_int64_t offset = 0;
        while ((r = ar().archive_read_data_block(reader.a, &block, &length, &offset)) == ARCHIVE_OK)
            if (ar().archive_write_data_block(writer.a, block, length, offset) != ARCHIVE_OK)
                return fail(Error(ar().archive_error_string(writer.a)
                                      ? ar().archive_error_string(writer.a)
                                      : "write failed")
                                .context("Could not unpack the update"));
        // The loop ends on the end of the entry's data as well as on an error, and only the first
        // is success.
        if (r != ARCHIVE_EOF)
            return fail(ar().archive_error_string(reader.a) ? ar().archive_error_string(reader.a)
                                                            : "Cannot read the update archive");
        if (ar().archive_write_finish_entry(writer.a) != ARCHIVE_OK)
            return fail("Could not unpack the update");
    }
    // Closing applies directory settings that the writer put off until their contents were
    // written, so it can still fail after each entry has succeeded.
    if (ar().archive_write_close(writer.a) != ARCHIVE_OK)
        return fail("Could not unpack the update");
    return ok();
}

Result<Staged> Staged::prepare(const release::Channel& channel, release::Release release,
                               fs::path target) {
    // The target's identity is taken before the download, so `install` can notice a replacement
    // made at any time since.
    const sys::FileStatus st = TRY(sys::file_status(target));
    // Staging happens in the target's parent because a rename cannot cross file systems. A bare
    // name such as "kiv" has no parent, and "/" has no relative part; both are refused.
    const fs::path parent = target.parent_path();
    if (parent.empty() || !target.has_relative_path())
        return fail("No installation directory");
    auto made = sys::create_unique_dir((parent / STAGING_PREFIX).string());
    if (!made)
        return fail(std::move(made.error())
                        .context("Cannot write to the installation folder " + parent.string() +
                                 ". Install Kiv again in a folder you own, such as ~/.local, or "
                                 "download the update from " +
                                 std::string(build::WEBSITE_HOST)));
    // The folder has an owner from here on, so each failure below removes it with whatever was
    // downloaded or unpacked.
    TempDir dir{std::move(*made)};
    const fs::path archive = dir.path() / "download";
    {
        // The inner block closes the descriptor before `unpack` opens the same file by its path.
        sys::Fd fd = TRY(sys::open_file(
            archive,
            {.access = sys::OpenOptions::Access::Write, .create = true, .truncate = true}));
        TRY(release::download(channel, release, fd.get()));
    }
    TRY(unpack(archive, dir.path()));
    const fs::path app = dir.path() / ARCHIVE_ROOT;
    std::error_code ec;
    if (!fs::is_regular_file(app / EXECUTABLE, ec))
        return fail("Update does not contain Kiv");
    Staged staged;
    staged.target = std::move(target);
    staged.app = app;
    staged.notes = std::move(release.notes);
    // Moving the owner does not move the folder, so `app`, a path inside it, stays valid.
    staged.dir = std::move(dir);
    staged.device = static_cast<std::int64_t>(st.device);
    staged.inode = st.inode;
    staged.version = release.version;
    staged.channel = channel;
    // If this fails, `staged` goes out of scope and deletes the folder it now owns.
    TRY(staged.verify());
    return staged;
}

// Used by `Staged::verify` and by the publisher's check, so both apply one rule to an unpacked
// folder. The signature is checked before the metadata is parsed.
Status verify_release_folder(const release::Channel& channel, const fs::path& folder,
                             const release::Version& version) {
    const sys::FileStatus st = TRY(sys::file_status(folder / EXECUTABLE));
    // One execute bit of the three is enough: 0744 passes and 0644 does not.
    if (!st.is_regular() || (st.permissions & 0111) == 0)
        return fail("Update binary is not executable");
    if (auto update = signed_by_publisher(channel.public_key, folder); !update)
        return fail(
            std::move(update.error()).context("Update signature does not match the installed app"));
    return check_metadata(folder, version);
}

// Runs at the end of `prepare` and again in `install`, because the files lie on disk in between
// and may have changed. The new executable is tested first, so a broken download is reported
// before anything about the installed copy.
Status Staged::verify() const {
    const sys::FileStatus st = TRY(sys::file_status(app / EXECUTABLE));
    if (!st.is_regular() || (st.permissions & 0111) == 0)
        return fail("Update binary is not executable");
    // The installed copy must carry the publisher's signature, or it was not installed from
    // a release and is not replaced automatically.
    if (auto readable = sys::check_readable(target / EXECUTABLE_SIGNATURE); !readable) {
        // A signature that does not exist and one that cannot be read get different messages,
        // since only the first says how the copy was installed.
        if (readable.error().os_code() == ENOENT)
            return fail("Automatic updates require an installation signed by the publisher");
        return fail(
            std::move(readable.error()).context("Could not read the installed app's signature"));
    }
    // The installed copy is held to the same public key as the update.
    if (auto installed = signed_by_publisher(channel.public_key, target); !installed)
        return fail(
            std::move(installed.error())
                .context("Automatic updates require an installation signed by the publisher"));
    return verify_release_folder(channel, app, version);
}

// The order matters: the lock comes first, then the identity check and the verification, so that
// another installer honouring the lock cannot swap the folder between the checks and the exchange.
Result<InstallerLock> Staged::install() const {
    sys::Fd fd = TRY(sys::open_file(target / EXECUTABLE, {}));
    auto taken = sys::try_lock_exclusive(fd.get());
    if (!taken)
        return fail(
            std::move(taken.error()).context("Another Kiv process is installing an update"));
    // The attempt has three outcomes: an error, false when the lock is held elsewhere, and true.
    if (!*taken)
        return fail("Another Kiv process is installing an update");
    // The descriptor passes to the lock object, which is returned so that the caller decides how
    // long the lock is held.
    InstallerLock lock(std::move(fd));
    const sys::FileStatus st = TRY(sys::file_status(target));
    // The lock is on the old executable's file, so a second process could lock the new one after a
    // swap. This test stops it: it saved folder inode 10, say, and now finds 20.
    if (static_cast<std::int64_t>(st.device) != device || st.inode != inode)
        return fail("Kiv was replaced since this download. Restart Kiv and check again");
    TRY(verify());
    // After the exchange `app` names the old installation, which is deleted together with the
    // staging folder.
    if (auto swapped = exchange(app, target); !swapped)
        return fail(
            std::move(swapped.error()).context("Could not replace the installed application"));
    return lock;
}

Status exchange(const fs::path& a, const fs::path& b) {
    return sys::exchange_paths(a, b);
}

// Works on a best-effort basis: a parent that cannot be opened gives an empty loop, and a failed
// removal is logged without stopping the rest.
void sweep_stale(const fs::path& target) {
    const fs::path parent = target.parent_path();
    std::error_code ec;
    const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
        const std::string name = entry.path().filename().string();
        // Only the prefix followed by exactly six characters matches, so with a prefix of 5 the
        // name must have 11. Other names that merely begin alike are left alone.
        if (!name.starts_with(STAGING_PREFIX) || name.size() != STAGING_PREFIX.size() + 6)
            continue;
        std::error_code e;
        // `is_directory` follows symbolic links, so a link to a directory has to be ruled out
        // separately.
        if (!entry.is_directory(e) || entry.is_symlink(e))
            continue;
        // A folder in use by another running copy is recent: only old ones are removed.
        if (fs::last_write_time(entry.path(), e) > cutoff || e)
            continue;
        // A time that could not be read comes back as the smallest value, which would pass for
        // old; testing `e` after the comparison keeps such a folder.
        fs::remove_all(entry.path(), e);
        if (e)
            sys::logger("kiv::updater")
                ->warn("Could not delete {}: {}", entry.path().string(), e.message());
    }
}

} // namespace kiv::updater::install
