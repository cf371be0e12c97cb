/*
 * Turns a saved session into compact JSON and back. The two directions mirror each other: what
 * `to_json` writes for a window, `read_window` reads for `parse`, so a key changed on one side
 * needs the same change on the other. Paths go through one pair of helpers, and recovery records
 * through the recovery module's own writer and reader. The first bad window, path or record ends
 * the whole read, so no partial session is returned.
 */
#include "update/session_file.h"

#include "base/hex.h"
#include "base/json.h"
#include "base/json_fields.h"
#include "base/utf8.h"

namespace kiv::updater::session {

namespace {

using Json = nlohmann::ordered_json;

// JSON text must be UTF-8, and `dump` throws on a string that is not, hence the hex form. A name
// of the two bytes 0x66 0xFF is not UTF-8 and becomes an object holding four hex digits.
Json encode_path(const std::filesystem::path& p) {
    const std::string& bytes = p.native();
    if (text::utf8::is_valid(bytes))
        return bytes;
    return Json{{"bytes", to_hex(bytes)}};
}

// The object form is accepted only with `bytes` as its single key, so an object with further keys
// is an error and not half read. `key` serves the error text alone.
Result<std::filesystem::path> decode_path(const Json& v, std::string_view key) {
    if (v.is_string())
        return std::filesystem::path(v.get<std::string>());
    if (v.is_object() && v.size() == 1 && v.contains("bytes") && v["bytes"].is_string()) {
        std::optional<std::string> bytes = from_hex(v["bytes"].get<std::string>());
        if (!bytes)
            return fail("invalid path bytes for `" + std::string(key) + "`");
        return std::filesystem::path(*bytes);
    }
    return fail("invalid type for `" + std::string(key) + "`: expected a path");
}

Json encode_optional_path(const std::optional<std::filesystem::path>& p) {
    return p ? encode_path(*p) : Json(nullptr);
}

// A missing key and a null both mean no path, and null is what `encode_optional_path` writes. A
// value that is present but malformed is still an error.
Result<std::optional<std::filesystem::path>> optional_path(const Json& object,
                                                           std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::optional<std::filesystem::path>();
    return std::optional(TRY(decode_path(*it, key)));
}

Result<SavedWindow> read_window(const Json& w) {
    if (!w.is_object())
        return fail("invalid type for a window: expected an object");
    SavedWindow out;
    out.root = TRY(optional_path(w, "root"));
    const Json* files = TRY(json_fields::array_at(w, "files"));
    for (const Json& f : *files)
        out.files.push_back(TRY(decode_path(f, "files")));
    const Json* snapshots = TRY(json_fields::array_at(w, "snapshots"));
    // The recovery reader takes text, so each record is turned back into a string before it is
    // handed over.
    for (const Json& s : *snapshots)
        out.snapshots.push_back(TRY(recovery::parse(s.dump())));
    out.git_trust_required = TRY(json_fields::optional_bool_at(w, "git_trust_required"));
    out.trusted_git_root = TRY(optional_path(w, "trusted_git_root"));
    out.trusted_git_root_exact = TRY(json_fields::optional_bool_at(w, "trusted_git_root_exact"));
    // An absent key leaves the list empty, while `to_json` writes the key even for an empty list.
    if (w.contains("clean_buffers")) {
        const Json* clean = TRY(json_fields::array_at(w, "clean_buffers"));
        for (const Json& c : *clean) {
            if (!c.is_object())
                return fail("invalid type for a clean buffer: expected an object");
            out.clean_buffers.push_back(
                {TRY(json_fields::string_at(c, "key")), TRY(json_fields::string_at(c, "owner"))});
        }
    }
    return out;
}

} // namespace

Result<std::string> to_json(const SavedSession& session) {
    Json windows = Json::array();
    for (const SavedWindow& w : session.windows) {
        Json snapshots = Json::array();
        for (const recovery::Snapshot& s : w.snapshots) {
            std::string record = TRY(recovery::to_json(s));
            // The record is parsed so that it nests as an object; pushed as text it would become
            // one escaped string, which is not the form `read_window` hands on.
            snapshots.push_back(Json::parse(record));
        }
        Json files = Json::array();
        for (const auto& f : w.files)
            files.push_back(encode_path(f));
        Json clean = Json::array();
        for (const auto& c : w.clean_buffers)
            clean.push_back(Json{{"key", c.key}, {"owner", c.owner}});
        // This JSON type keeps insertion order, so the keys are written in the order of these
        // assignments.
        Json out;
        out["root"] = encode_optional_path(w.root);
        out["files"] = std::move(files);
        out["snapshots"] = std::move(snapshots);
        out["git_trust_required"] = w.git_trust_required;
        out["trusted_git_root"] = encode_optional_path(w.trusted_git_root);
        out["trusted_git_root_exact"] = w.trusted_git_root_exact;
        out["clean_buffers"] = std::move(clean);
        windows.push_back(std::move(out));
    }
    Json doc;
    doc["windows"] = std::move(windows);
    doc["release_notes"] = session.release_notes
                               ? Json{{"version", session.release_notes->version},
                                      {"markdown", session.release_notes->markdown}}
                               : Json(nullptr);
    // Strings such as a buffer's key or the notes' markdown are stored without a UTF-8 test. If
    // one is invalid, `dump` throws, and the exception becomes an ordinary failure here.
    try {
        return doc.dump();
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
}

Result<SavedSession> parse(std::string_view text) {
    Json doc = TRY(parse_json_unique_keys<Json>(text));
    if (!doc.is_object())
        return fail("invalid type for the session: expected an object");
    SavedSession out;
    const Json* windows = TRY(json_fields::array_at(doc, "windows"));
    for (const Json& w : *windows)
        out.windows.push_back(TRY(read_window(w)));
    // Absent and null alike mean no notes, matching the null written for a session without them.
    if (auto it = doc.find("release_notes"); it != doc.end() && !it->is_null()) {
        if (!it->is_object())
            return fail("invalid type for `release_notes`: expected an object");
        out.release_notes = ReleaseNotes{TRY(json_fields::string_at(*it, "version")),
                                         TRY(json_fields::string_at(*it, "markdown"))};
    }
    return out;
}

// Accepts a single path component: "." and ".." are refused as whole names, while "..a" passes
// because it names an ordinary file.
bool is_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    // The bytes are read as unsigned because, where char is signed, 0xC3 would be -61, fall below
    // 0x20 and get accented names refused.
    for (unsigned char c : name)
        if (c == '/' || c == ':' || c == '\\' || c < 0x20 || c == 0x7f)
            return false;
    return true;
}

} // namespace kiv::updater::session
