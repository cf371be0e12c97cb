#include "recovery/recovery.h"

#include "base/hex.h"
#include "base/json_fields.h"
#include "base/utf8.h"
#include "recovery/recovery_keys.h"
#include "sys/environment.h"
#include "sys/file_primitives.h"
#include "sys/files.h"
#include "sys/paths.h"
#include "text/rope.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

namespace kiv::recovery {

namespace fs = std::filesystem;

namespace {

// A record's text as it is read: one string, or the chunks of a rope in order, so that a record
// of a buffer is written straight from its rope with no copy of the text. A rope's chunks never
// split a character, so each is checked and escaped on its own.
class Pieces {
public:
    Pieces(std::string_view whole) : whole_(whole) {}
    Pieces(const std::string& whole) : whole_(whole) {}
    Pieces(const text::Rope& rope) : rope_(&rope) {}

    template <class Each> void each(Each&& each_piece) const {
        if (!rope_) {
            each_piece(whole_);
            return;
        }
        for (text::ChunkCursor c = rope_->chunks(0); c.valid(); c.next())
            each_piece(c.chunk().text);
    }
    bool is_valid() const {
        bool valid = true;
        each([&](std::string_view piece) { valid = valid && text::utf8::is_valid(piece); });
        return valid;
    }

private:
    std::string_view whole_;
    const text::Rope* rope_ = nullptr;
};

// A JSON string as the JSON library writes it without ASCII escaping: quotes, backslashes and
// control characters escaped, every other byte as it is. Valid UTF-8 only.
// Written here rather than through the library: a record holds a whole file's text (tens of
// megabytes), and the library would need a copy of it in a JSON value, or pieces and a second
// pass to size the result, which made a 79 MB record 2.7 times slower to write.
std::size_t escaped_size(std::string_view text) {
    std::size_t size = 0;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t')
            size += 2;
        else if (c < 0x20)
            size += 6;
        else
            size += 1;
    }
    return size;
}

std::size_t quoted_size(const Pieces& text) {
    std::size_t size = 2;
    text.each([&](std::string_view piece) { size += escaped_size(piece); });
    return size;
}

template <class Out> void append_escaped(Out& out, std::string_view text) {
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text.substr(plain, i - plain));
        plain = i + 1;
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            out.append("\\u00");
            out.append(to_hex(text.substr(i, 1)));
        }
    }
    out.append(text.substr(plain));
}

template <class Out> void append_quoted(Out& out, const Pieces& text) {
    out.append("\"");
    text.each([&](std::string_view piece) { append_escaped(out, piece); });
    out.append("\"");
}

// A record's values as they are written; made only of a snapshot that can be written. The texts
// are read where they lie, from `fields` or from ropes.
class Record {
public:
    static Result<Record> of(const Snapshot& fields, Pieces text, Pieces base) {
        auto path_value =
            [](const std::optional<fs::path>& path) -> Result<std::optional<std::string_view>> {
            if (!path)
                return std::optional<std::string_view>();
            if (!text::utf8::is_valid(path->native()))
                return fail("path contains invalid UTF-8 characters");
            return std::optional<std::string_view>(path->native());
        };
        Record record(fields, text, base);
        record.path = TRY(path_value(fields.path));
        record.root = TRY(path_value(fields.project_root));
        if (fields.owner)
            record.owner = *fields.owner;
        for (const Pieces& checked :
             {Pieces(fields.key), Pieces(record.owner.value_or("")), text, base})
            if (!checked.is_valid())
                return fail("the snapshot text contains invalid UTF-8 characters");
        if (fields.crlf)
            record.crlf = *fields.crlf ? "true" : "false";
        return record;
    }

    std::size_t size() const {
        auto optional_size = [](const std::optional<std::string_view>& value) {
            return value ? quoted_size(*value) : std::string_view("null").size();
        };
        return std::string_view(
                   R"({"key":,"owner":,"path":,"project_root":,"text":,"crlf":,"base":})")
                   .size() +
               quoted_size(fields.key) + optional_size(owner) + optional_size(path) +
               optional_size(root) + quoted_size(text) + crlf.size() + quoted_size(base);
    }

    // The compact JSON the JSON library would write for the record, members in this order.
    template <class Out> void write(Out& out) const {
        auto optional_value = [&](const std::optional<std::string_view>& value) {
            if (value)
                append_quoted(out, *value);
            else
                out.append("null");
        };
        out.append(R"({"key":)");
        append_quoted(out, fields.key);
        out.append(R"(,"owner":)");
        optional_value(owner);
        out.append(R"(,"path":)");
        optional_value(path);
        out.append(R"(,"project_root":)");
        optional_value(root);
        out.append(R"(,"text":)");
        append_quoted(out, text);
        out.append(R"(,"crlf":)");
        out.append(crlf);
        out.append(R"(,"base":)");
        append_quoted(out, base);
        out.append("}");
    }

private:
    Record(const Snapshot& written, Pieces written_text, Pieces written_base)
        : fields(written), text(written_text), base(written_base) {}

    const Snapshot& fields;
    Pieces text, base;
    std::optional<std::string_view> owner, path, root;
    std::string_view crlf = "null";
};

// Writes what it is given to a file through a buffer of its own; the first failure stays.
class BufferedFile {
public:
    static constexpr std::size_t CAPACITY = std::size_t{1} << 20;
    explicit BufferedFile(int fd) : fd_(fd) { buffer_.reserve(CAPACITY); }

    void append(std::string_view bytes) {
        if (buffer_.size() + bytes.size() > CAPACITY)
            flush();
        if (bytes.size() >= CAPACITY) {
            if (status_)
                status_ = sys::write_all(fd_, bytes);
            return;
        }
        buffer_.append(bytes);
    }
    void flush() {
        if (status_ && !buffer_.empty())
            status_ = sys::write_all(fd_, buffer_);
        buffer_.clear();
    }
    // The first failure, or ok: what the writes came to once flushed.
    Status take_status() { return std::move(status_); }

private:
    int fd_;
    std::string buffer_;
    Status status_ = ok();
};

} // namespace

namespace {

// WRITES serialises every operation that writes or deletes snapshot files, file I/O included,
// so that a check (retired writer, current key) and the write it guards are one step.
// Lock order: WRITES before CLAIMED.
std::mutex WRITES_MUTEX;
WriteState& writes() {
    static WriteState state;
    return state;
}

// Snapshot files handed to a window of this process; entries are only added.
std::mutex CLAIMED_MUTEX;
std::set<fs::path>& claimed() {
    static std::set<fs::path> paths;
    return paths;
}

bool retired_in(const WriteState& state, const fs::path& directory, WriterId writer,
                std::string_view owner_name) {
    return state.retired.contains({directory, writer, std::string(owner_name)});
}

std::optional<fs::path> file_in(const fs::path& directory, std::string_view key,
                                const std::optional<std::string>& owner) {
    if (!is_valid_name(key) || (owner && !is_valid_name(*owner)))
        return std::nullopt;
    std::string name(key);
    if (owner)
        name += "--" + *owner;
    return directory / (name + ".json");
}

void remove_matching_in(const fs::path& directory, std::string_view key,
                        const std::optional<std::string>& owner, std::string_view owner_name) {
    if (auto file = file_in(directory, key, owner))
        remove_matching(*file, owner_name);
}

// Temporaries of writers that died part way (a crash, the file-size limit) are never renamed.
// Once per folder and process, before its first write, the ones nobody touched for a minute go:
// a younger one may be another instance's write in progress.
void remove_stale_temporaries(const fs::path& directory) {
    static std::mutex mutex;
    static std::set<fs::path> swept;
    {
        std::lock_guard lock(mutex);
        if (!swept.insert(directory).second)
            return;
    }
    const auto cutoff = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code entry_error;
        if (!it->path().filename().string().ends_with(".json.tmp") ||
            !it->is_regular_file(entry_error) || it->is_symlink(entry_error))
            continue;
        fs::file_time_type modified = it->last_write_time(entry_error);
        if (!entry_error && modified < cutoff)
            (void)sys::remove_file_if_present(it->path());
    }
}

// The record of `snapshot`'s fields with these texts.
Status write_snapshot_in(const fs::path& directory, const Snapshot& snapshot, const Pieces& text,
                         const Pieces& base) {
    TRY(sys::ensure_private_dir(directory));
    remove_stale_temporaries(directory);
    std::optional<fs::path> target = file_in(directory, snapshot.key, snapshot.owner);
    if (!target)
        return fail("Could not write a recovery snapshot: its key or owner is not a file name");
    const Record record = TRY(Record::of(snapshot, text, base));

    // A private temporary file of its own, so that two writers never share one; the name ends
    // in "json.tmp", which loading ignores.
    std::string stem = target->native();
    stem.resize(stem.size() - std::string_view(".json").size());
    Result<sys::UniqueFile> temp = sys::create_unique_file(stem + ".", ".json.tmp");
    if (!temp)
        return fail(
            Error::from_errno("Could not create a recovery snapshot in " + directory.string(),
                              temp.error().os_code()));
    // Written as it is made: a record of a large file is never held whole besides its texts.
    BufferedFile file(temp->fd.get());
    record.write(file);
    file.flush();
    Status written = file.take_status();
    if (written)
        written = sys::write_sync_close(std::move(temp->fd), "");
    else
        temp->fd.reset();
    if (written)
        written = sys::rename_replacing(temp->path, *target);
    if (!written) {
        (void)sys::remove_file_if_present(temp->path);
        return fail(std::move(written.error())
                        .context("Could not write the recovery snapshot " + target->string()));
    }
    TRY(sys::sync_dir(directory));

    // A restored record of the older owner-less format now lives under its owner's name.
    if (snapshot.owner)
        remove_matching_in(directory, snapshot.key, std::nullopt, *snapshot.owner);
    return ok();
}

Status write_snapshot_in(const fs::path& directory, const Snapshot& snapshot) {
    return write_snapshot_in(directory, snapshot, snapshot.text, snapshot.base);
}

bool lies_in(const fs::path& path, const fs::path& root) {
    auto [root_end, path_end] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    (void)path_end;
    return root_end == root.end();
}

fs::path canonical_or_given(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    return error ? path : canonical;
}

} // namespace

std::string Snapshot::owner_name() const {
    return owner ? *owner : "legacy-" + key;
}

bool is_valid_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (unsigned char c : name) {
        if (c == '/' || c == ':' || c == '\\' || c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

namespace {

Result<std::string> json_of(const Snapshot& fields, const Pieces& text, const Pieces& base) {
    // The two texts are the bulk of a record (160 MB for an 80 MB file): they are written
    // straight into one string of the final size, never copied whole into a JSON value.
    const Record record = TRY(Record::of(fields, text, base));
    std::string out;
    out.reserve(record.size());
    record.write(out);
    return out;
}

} // namespace

Result<std::string> to_json(const Snapshot& snapshot) {
    return json_of(snapshot, snapshot.text, snapshot.base);
}

Result<std::string> to_json(const RopeSnapshot& snapshot) {
    return json_of(snapshot.fields, snapshot.text, snapshot.base);
}

Result<Snapshot> parse(std::string_view text) {
    // A repeated member of the record makes it invalid; nested values are not checked.
    std::vector<std::set<std::string>> members;
    bool repeated = false;
    auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& value) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start)
            members.emplace_back();
        else if (event == Event::object_end)
            members.pop_back();
        else if (event == Event::key && members.size() == 1 &&
                 !members.back().insert(value.get<std::string>()).second)
            repeated = true;
        return true;
    };
    nlohmann::json json = nlohmann::json::parse(text.begin(), text.end(), watch, false);
    if (json.is_discarded())
        return fail("the recovery snapshot is not valid JSON");
    if (repeated)
        return fail("the recovery snapshot repeats a member");
    if (!json.is_object())
        return fail("the recovery snapshot is not a JSON object");

    // The format's own messages stand for the readers' wording.
    auto required = [&](const char* name) -> Result<std::string> {
        Result<std::string> member = json_fields::string_at(json, name);
        if (!member)
            return fail(std::string("the recovery snapshot has no text member \"") + name + "\"");
        return member;
    };
    Snapshot snapshot;
    snapshot.key = TRY(required("key"));
    snapshot.text = TRY(required("text"));
    snapshot.base = TRY(required("base"));
    std::optional<std::string> path, root;
    if (!json_fields::Fields(json)
             .opt("owner", snapshot.owner)
             .opt("path", path)
             .opt("project_root", root)
             .opt("crlf", snapshot.crlf)
             .status())
        return fail("the recovery snapshot has a member of the wrong type");
    if (path)
        snapshot.path = fs::path(*path);
    if (root)
        snapshot.project_root = fs::path(*root);
    return snapshot;
}

Result<fs::path> dir() {
    if (auto dir = sys::env_text("KIV_RECOVERY_DIR")) {
        // An empty value would put the snapshots in whatever the working directory is.
        if (dir->empty())
            return fail("KIV_RECOVERY_DIR is empty; set it to a directory");
        return fs::path(*dir);
    }
    if (auto state = sys::xdg_dir("XDG_STATE_HOME"))
        return *state / "kiv" / "recovery";
    if (auto home = sys::home_dir())
        return *home / ".local" / "state" / "kiv" / "recovery";
    return fail("Could not find the home directory for the recovery snapshots; set "
                "KIV_RECOVERY_DIR or XDG_STATE_HOME");
}

std::optional<fs::path> save_copy_records() {
    if (auto directory = dir())
        return *directory;
    return std::nullopt;
}

Result<fs::path> file_for(std::string_view key, const std::optional<std::string>& owner) {
    fs::path directory = TRY(dir());
    if (auto file = file_in(directory, key, owner))
        return *file;
    return fail("a recovery snapshot key or owner is not a file name");
}

Status write_snapshot(const Snapshot& snapshot) {
    return write_snapshot_in(TRY(dir()), snapshot);
}

void remove_matching(const fs::path& file, std::string_view owner_name) {
    auto read = sys::read_file(file, sys::ANY_FILE);
    if (!read)
        return;
    Result<Snapshot> snapshot = parse(read->bytes);
    if (!snapshot || snapshot->owner_name() != owner_name)
        return;
    std::error_code ignored;
    fs::remove(file, ignored);
}

Decision next_decision() {
    static std::atomic<Decision> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace {

Status write_traced(const Snapshot& snapshot, const Pieces& text, const Pieces& base,
                    std::optional<WriterId> writer, Decision decided, std::uint64_t revision,
                    std::optional<instrument::trace::StreamId> stream) {
    namespace trace = instrument::trace;
    std::optional<trace::Instant> start;
    if (trace::active())
        start = trace::Clock::now();

    Status result = [&]() -> Status {
        std::lock_guard lock(WRITES_MUTEX);
        fs::path directory = TRY(dir());
        std::string owner_name = snapshot.owner_name();
        WriteState& state = writes();
        if (writer && retired_in(state, directory, *writer, owner_name))
            return ok();
        auto current = state.keys.find({directory, owner_name});
        if (current != state.keys.end() && current->second != snapshot.key)
            return ok(); // the owner writes under another key since a Save As or a move
        if (!writer)
            return write_snapshot_in(directory, snapshot, text, base);
        // A write decided before a save (or before a newer write) in any tab of the document
        // that reaches the store late must not bring back an older text.
        WriteState::Latest& latest = state.latest[{directory, owner_name}];
        if ((latest.removed && decided <= *latest.removed) ||
            (latest.written && decided < *latest.written))
            return ok();
        TRY(write_snapshot_in(directory, snapshot, text, base));
        latest.written = decided;
        return ok();
    }();

    if (start)
        trace::record("recovery.write", stream.value_or(0), revision, *start,
                      trace::Clock::now() - *start);
    return result;
}

} // namespace

Status write_with_trace(const Snapshot& snapshot, std::optional<WriterId> writer, Decision decided,
                        std::uint64_t revision, std::optional<instrument::trace::StreamId> stream) {
    return write_traced(snapshot, snapshot.text, snapshot.base, writer, decided, revision, stream);
}

Status write_with_trace(const RopeSnapshot& snapshot, std::optional<WriterId> writer,
                        Decision decided, std::uint64_t revision,
                        std::optional<instrument::trace::StreamId> stream) {
    return write_traced(snapshot.fields, snapshot.text, snapshot.base, writer, decided, revision,
                        stream);
}

void remove_for_editor(std::string_view key, std::string_view owner, WriterId writer,
                       Decision decided) {
    std::lock_guard lock(WRITES_MUTEX);
    Result<fs::path> directory = dir();
    if (!directory || retired_in(writes(), *directory, writer, owner))
        return;
    // A removal decided before a newer write reached the store would drop unsaved text.
    WriteState::Latest& latest = writes().latest[{*directory, std::string(owner)}];
    if (latest.written && decided < *latest.written)
        return;
    latest.removed = std::max(latest.removed.value_or(0), decided);
    remove_matching_in(*directory, key, std::string(owner), owner);
    remove_matching_in(*directory, key, std::nullopt, owner);
}

void remove_owned(std::string_view key, std::string_view owner) {
    std::lock_guard lock(WRITES_MUTEX);
    Result<fs::path> directory = dir();
    if (!directory)
        return;
    remove_matching_in(*directory, key, std::string(owner), owner);
    remove_matching_in(*directory, key, std::nullopt, owner);
}

std::string detach_writer(std::string_view owner, WriterId writer) {
    std::lock_guard lock(WRITES_MUTEX);
    if (Result<fs::path> directory = dir())
        writes().retired.insert({*directory, writer, std::string(owner)});
    return new_owner();
}

void saved_as(std::string_view old_key, std::string_view new_key, std::string_view owner) {
    std::lock_guard lock(WRITES_MUTEX);
    Result<fs::path> directory = dir();
    if (!directory)
        return;
    writes().keys[{*directory, std::string(owner)}] = std::string(new_key);
    remove_matching_in(*directory, old_key, std::string(owner), owner);
    remove_matching_in(*directory, old_key, std::nullopt, owner);
    remove_matching_in(*directory, new_key, std::string(owner), owner);
    remove_matching_in(*directory, new_key, std::nullopt, owner);
}

Status relocate(const std::vector<Relocation>& entries, const std::optional<fs::path>& destination,
                const fs::path& source) {
    std::lock_guard lock(WRITES_MUTEX);
    auto move_file = [&] {
        namespace ops = sys::file_primitives;
        return destination ? ops::rename_without_replacing(source, *destination)
                           : ops::move_to_trash(source);
    };
    Result<fs::path> found = dir();
    if (!found) {
        // Without a recovery folder there is nothing to carry; the move itself still happens
        // unless a buffer's unsaved text would be at stake.
        bool needs_snapshot = std::any_of(entries.begin(), entries.end(), [](const auto& entry) {
            return entry.dirty || !entry.after.path;
        });
        if (needs_snapshot)
            return fail(std::move(found.error()));
        return move_file();
    }
    const fs::path& directory = *found;

    // Protective writes first, so that a crash during the move loses nothing. Only the `after`
    // records written here are rolled back on failure.
    std::vector<const Relocation*> written_after;
    auto roll_back = [&](Error error) -> Status {
        for (const Relocation* entry : written_after) {
            if (entry->before.key == entry->after.key)
                continue;
            if (auto file = file_in(directory, entry->after.key, entry->after.owner))
                remove_matching(*file, entry->after.owner_name());
        }
        return fail(std::move(error));
    };
    for (const Relocation& entry : entries) {
        bool untitled_after = !entry.after.path;
        if (entry.dirty) {
            if (Status status = write_snapshot_in(directory, entry.before); !status)
                return roll_back(std::move(status.error()));
        }
        if (entry.dirty || untitled_after) {
            if (Status status = write_snapshot_in(directory, entry.after); !status)
                return roll_back(std::move(status.error()));
            written_after.push_back(&entry);
        }
    }

    Status moved = move_file();
    if (!moved)
        return roll_back(std::move(moved.error()));

    WriteState& state = writes();
    for (const Relocation& entry : entries) {
        std::string owner_name = entry.after.owner_name();
        state.keys[{directory, owner_name}] = entry.after.key;
        if (auto claim = file_in(directory, entry.after.key, owner_name)) {
            std::lock_guard claimed_lock(CLAIMED_MUTEX);
            claimed().insert(*claim);
        }
        if (entry.before.key != entry.after.key) {
            remove_matching_in(directory, entry.before.key, owner_name, owner_name);
            remove_matching_in(directory, entry.before.key, std::nullopt, owner_name);
        }
    }
    return ok();
}

bool is_claimed(std::string_view key, const std::optional<std::string>& owner) {
    Result<fs::path> file = file_for(key, owner);
    if (!file)
        return false;
    std::lock_guard lock(CLAIMED_MUTEX);
    return claimed().contains(*file);
}

std::vector<Snapshot> load_for(const std::optional<fs::path>& root) {
    Result<fs::path> directory = dir();
    if (!directory)
        return {};
    std::vector<fs::path> entries;
    {
        std::error_code error;
        fs::directory_iterator it(*directory, error);
        if (error)
            return {};
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error)
                break;
            entries.push_back(it->path());
        }
    }
    std::optional<fs::path> compare_root;
    if (root)
        compare_root = canonical_or_given(*root);

    std::vector<Snapshot> result;
    std::lock_guard lock(CLAIMED_MUTEX);
    for (const fs::path& entry : entries) {
        std::string name = entry.filename().string();
        if (name.size() <= std::string_view(".json").size() || !name.ends_with(".json"))
            continue;
        auto read = sys::read_file(entry, sys::ANY_FILE);
        if (!read)
            continue;
        Result<Snapshot> snapshot = parse(read->bytes);
        // A key or owner that is not a plain file name could lead a later write out of the
        // folder: such a record is never loaded, so it is never rewritten.
        if (!snapshot || !is_valid_name(snapshot->key) ||
            (snapshot->owner && !is_valid_name(*snapshot->owner)))
            continue;

        bool matches;
        if (!compare_root) {
            matches = !snapshot->project_root;
        } else if (snapshot->project_root) {
            matches = canonical_or_given(*snapshot->project_root) == *compare_root;
        } else {
            matches =
                !snapshot->path || lies_in(canonical_or_given(*snapshot->path), *compare_root);
        }
        if (!matches)
            continue;

        std::optional<fs::path> claim = file_in(*directory, snapshot->key, snapshot->owner_name());
        if (!claim || claimed().contains(*claim))
            continue;
        // An older owner-less file gives way to the owner's current file.
        std::error_code error;
        if (entry != *claim && fs::exists(*claim, error))
            continue;
        claimed().insert(*claim);
        result.push_back(std::move(*snapshot));
    }

    std::stable_sort(result.begin(), result.end(), [](const Snapshot& a, const Snapshot& b) {
        if (!a.path || !b.path)
            return !a.path && b.path;
        return *a.path < *b.path;
    });
    return result;
}

} // namespace kiv::recovery
