/*
 * Turns one GitLab merge request into a single git-style patch and a flat list of review comments.
 * For the patch, the caller hands pr_diff the base, start and head ids it loaded earlier through
 * refs; pr_diff finds the diff version with those ids, has complete_diffs check it, classifies
 * entries without hunks by their blobs, and lets unified_patch write the text. A diff that cannot
 * be shown to be whole ends in the WHOLE_DIFF error, not in a shortened patch. Comments come from
 * the paginated discussions, which thread_comments flattens one thread at a time while a shared
 * counter supplies ids for notes without one.
 */
#include "requests/glab_diff.h"

#include "base/hex.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "git/diff.h"
#include "git/object_id.h"

#include <span>
#include <sstream>

namespace kiv::requests::glab {

namespace {

// How many leading bytes of a blob are searched for a NUL, the same span git itself examines. A
// NUL further in does not make the file binary.
constexpr std::size_t PREFIX_LIMIT = 8000;

// The commit goes into the query string unescaped, so it has to pass the object id test first. The
// project path is checked by project_segment, and either refusal comes back as an error before a
// request is made.
Result<std::string> raw_path(const Project& project, std::string_view path,
                             std::string_view commit) {
    if (!git::is_abbreviated_object_id(commit))
        return fail("Not a commit id: " + std::string(commit));
    return "projects/" + TRY(project_segment(project.path)) + "/repository/files/" +
           percent_encode(path) + "/raw?ref=" + std::string(commit);
}

Result<std::string> blob_prefix(const tool::Tool& glab, const fs::path& dir, const Project& project,
                                std::string_view path, std::string_view commit) {
    std::vector<std::string> args = api_args(project);
    args.push_back(TRY(raw_path(project, path, commit)));
    return glab.run_prefix(dir, args, PREFIX_LIMIT);
}

// Cuts to the limit again, so an answer longer than requested gives the same verdict. An empty
// prefix counts as text.
bool binary(std::string_view prefix) {
    return prefix.substr(0, PREFIX_LIMIT).find('\0') != std::string_view::npos;
}

// The class of one hunk-less file entry.
Result<EmptyKind> empty_kind(const tool::Tool& glab, const fs::path& dir, const Project& project,
                             const Json& entry, const DiffRefs& refs) {
    // Stays unset for a deleted file, which has no blob at the head to ask about. Further down, an
    // unset new_side therefore means that the file is gone.
    std::optional<BlobMeta> new_side;
    if (!flag(entry, "deleted_file"))
        new_side = TRY(blob_meta(glab, dir, project, text(entry, "new_path"), refs.head));
    auto test = [&](std::string_view path, std::string_view commit) -> Result<bool> {
        std::string prefix = TRY(blob_prefix(glab, dir, project, path, commit));
        return binary(prefix);
    };
    // An added file has no old side to read. Zero bytes gives Empty and a NUL gives Binary; text
    // with content ought to have had hunks, so their absence means the diff was cut.
    if (flag(entry, "new_file")) {
        if (!new_side || new_side->size == 0)
            return EmptyKind::Empty;
        if (TRY(test(text(entry, "new_path"), refs.head)))
            return EmptyKind::Binary;
        return fail(std::string(WHOLE_DIFF));
    }
    // Uses old_path at the base commit, so a renamed file is looked up under the name it had
    // there.
    BlobMeta old_side = TRY(blob_meta(glab, dir, project, text(entry, "old_path"), refs.base));
    // Equal blob ids mean equal content, leaving at most a path or mode change. Testing this first
    // also avoids fetching either prefix.
    if (new_side && new_side->id == old_side.id)
        return EmptyKind::Unchanged;
    // A NUL on either side makes the pair binary. The old prefix is fetched only when the new one
    // has none and the old blob has content: an empty file that became 12 bytes of text goes
    // straight to the error.
    if (new_side && new_side->size > 0) {
        if (TRY(test(text(entry, "new_path"), refs.head)))
            return EmptyKind::Binary;
        if (old_side.size > 0 && TRY(test(text(entry, "old_path"), refs.base)))
            return EmptyKind::Binary;
        return fail(std::string(WHOLE_DIFF));
    }
    // Reached when the file was deleted or is now empty, so the old side alone decides. A deleted
    // empty file is Empty, while 40 bytes of removed text without hunks is an incomplete diff.
    if (old_side.size == 0)
        return EmptyKind::Empty;
    if (TRY(test(text(entry, "old_path"), refs.base)))
        return EmptyKind::Binary;
    return fail(std::string(WHOLE_DIFF));
}

// A file mode as git writes it: octal digits only, so no answer can add a header line.
bool is_mode(std::string_view mode) {
    // The emptiness test is needed because all_of accepts an empty range. Seven characters leave
    // room for the usual six, as in 100644.
    return !mode.empty() && mode.size() <= 7 &&
           std::all_of(mode.begin(), mode.end(), [](char c) { return c >= '0' && c <= '7'; });
}

} // namespace

Result<DiffRefs> refs(const tool::Tool& glab, const fs::path& dir, const Project& project,
                      std::uint64_t number) {
    // The query declares $iid as a String, so the number is sent as text.
    Json data = TRY(graphql(glab, dir, project,
                            "query($path: ID!, $iid: String!) { project(fullPath: $path) { "
                            "mergeRequest(iid: $iid) { diffRefs { baseSha headSha startSha } } } }",
                            {{"path", project.path}, {"iid", std::to_string(number)}}));
    const Json* request = TRY(request_of(data, project, number));
    const Json* diff_refs = member(*request, "diffRefs");
    // Stands in when diffRefs is absent, so that all three ids read as empty and the head test
    // below reports it. It must outlive ids, which may refer to it.
    Json none = Json::object();
    const Json& ids = diff_refs ? *diff_refs : none;
    DiffRefs out{text(ids, "baseSha"), text(ids, "startSha"), text(ids, "headSha")};
    // The head is the one id required here; base and start may come back empty.
    if (out.head.empty())
        return fail("GitLab did not name the merge request head");
    return out;
}

// Checks the version's state, its file count and the flags of its entries, but does not look
// inside hunks. The returned pointer refers into version, which must outlive it.
Result<const Json*> complete_diffs(const Json& version) {
    if (!version.is_object() || text(version, "state") != "collected")
        return fail(std::string(WHOLE_DIFF));
    const Json* diffs = member(version, "diffs");
    if (!diffs || !diffs->is_array())
        return fail("GitLab returned no diff");
    // The size arrives as a number or as text. When it is missing or has another type, the count
    // check is skipped and the entry flags still apply.
    if (const Json* size = member(version, "real_size")) {
        if (size->is_number_unsigned()) {
            if (size->get<std::uint64_t>() != diffs->size())
                return fail(std::string(WHOLE_DIFF));
        } else if (size->is_string()) {
            std::string_view value = trim(size->get_ref<const std::string&>());
            // A trailing plus means there are more files than the number says, so it is refused
            // even when the number fits. With three entries "3" passes, while "3+" and "4" fail.
            // Text that is not a decimal is ignored.
            bool cut = value.ends_with('+');
            while (value.ends_with('+'))
                value.remove_suffix(1);
            if (std::optional<std::uint64_t> count = read_decimal(value))
                if (cut || *count != diffs->size())
                    return fail(std::string(WHOLE_DIFF));
        }
    }
    for (const Json& entry : *diffs) {
        if (!entry.is_object())
            continue;
        // A collapsed entry is acceptable as long as it still carries its diff text; one marked
        // too large is refused either way.
        if (flag(entry, "too_large") || (flag(entry, "collapsed") && text(entry, "diff").empty()))
            return fail(std::string(WHOLE_DIFF));
    }
    return diffs;
}

// Reads the status line and headers printed for a HEAD request. Both the blob id and a readable
// size are required, since empty_kind decides by them.
Result<BlobMeta> read_blob_meta(std::string_view answer, std::string_view path,
                                std::string_view commit) {
    auto undescribed = [&] {
        return fail("GitLab did not describe " + std::string(path) + " at " +
                    std::string(commit.substr(0, 12)));
    };
    std::vector<std::string_view> lines = split_lines(answer, LineEnds::drop_cr_lf);
    std::string_view status = lines.empty() ? std::string_view() : lines.front();
    if (status.size() < 5 || !status.starts_with("HTTP/"))
        return undescribed();
    // Drops the protocol word and the blanks after it: "HTTP/2.0 200 OK" leaves "200 OK", whose
    // first word is then compared. A status line without a blank leaves nothing and is refused.
    std::string_view rest = trim_start(status.substr(
        status.find_first_of(" \t") == std::string_view::npos ? status.size()
                                                              : status.find_first_of(" \t")));
    if (rest.substr(0, rest.find_first_of(" \t")) != "200")
        return undescribed();
    std::optional<std::string> id;
    std::optional<std::uint64_t> size;
    bool size_seen = false;
    for (std::string_view line : std::span(lines).subspan(1)) {
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        // HTTP header names ignore case, so they are compared in lower case. Splitting at the
        // first colon keeps later colons in the value.
        std::string name = ascii_lower(trim(line.substr(0, colon)));
        std::string_view value = trim(line.substr(colon + 1));
        if (name == "x-gitlab-size") {
            size = read_decimal(value);
            size_seen = true;
        } else if (name == "x-gitlab-blob-id") {
            id = std::string(value);
        }
    }
    if (!id || !size_seen || !size)
        return undescribed();
    return BlobMeta{*id, *size};
}

Result<BlobMeta> blob_meta(const tool::Tool& glab, const fs::path& dir, const Project& project,
                           std::string_view path, std::string_view commit) {
    std::vector<std::string> args = api_args(project);
    // HEAD gets the blob's facts without its content, and -i makes glab print the headers that
    // read_blob_meta parses.
    args.insert(args.end(), {"-X", "HEAD", "-i"});
    args.push_back(TRY(raw_path(project, path, commit)));
    std::string answer = TRY(glab.run(dir, args));
    return read_blob_meta(answer, path, commit);
}

// Has three outcomes: the patch, an empty optional when no listed version can be matched to the
// loaded ids, and an error when a request fails or the matched version is not whole.
Result<std::optional<std::string>> pr_diff(const tool::Tool& glab, const fs::path& dir,
                                           const Project& project, std::uint64_t number,
                                           const DiffRefs& loaded) {
    const std::string versions = "projects/" + TRY(project_segment(project.path)) +
                                 "/merge_requests/" + std::to_string(number) + "/versions";
    std::vector<std::string> args = api_args(project);
    args.push_back(versions);
    std::string listed = TRY(glab.run(dir, args));
    Json list = TRY(parse(listed).context("GitLab returned no diff versions"));
    if (!list.is_array())
        return std::optional<std::string>();
    std::optional<std::uint64_t> id;
    // All three ids must agree, because the merge request may have gained versions since they were
    // loaded and another version's lines would not fit them. The first match ends the search, even
    // if its id is unreadable.
    for (const Json& version : list)
        if (text(version, "head_commit_sha") == loaded.head &&
            text(version, "base_commit_sha") == loaded.base &&
            text(version, "start_commit_sha") == loaded.start) {
            id = number_of(version, "id");
            break;
        }
    if (!id)
        return std::optional<std::string>();
    // The file reads below put the ids into REST paths.
    if (!git::is_abbreviated_object_id(loaded.head) ||
        (!loaded.base.empty() && !git::is_abbreviated_object_id(loaded.base)))
        return fail("Not a commit id: " + loaded.head);
    // Overwrites the endpoint pushed above and keeps the host arguments, which relies on the
    // endpoint being the last argument.
    args.back() = versions + "/" + std::to_string(*id) + "?unidiff=true";
    std::string answered = TRY(glab.run(dir, args));
    Json version = TRY(parse(answered).context("GitLab returned no diff"));
    const Json* diffs = TRY(complete_diffs(version));
    // Keyed by position in diffs. unified_patch looks kinds up by the same index, so both must
    // walk the same array.
    std::map<std::size_t, EmptyKind> kinds;
    for (std::size_t i = 0; i < diffs->size(); ++i) {
        const Json& entry = (*diffs)[i];
        std::string diff = text(entry, "diff");
        // Entries with hunks or a binary notice need no blob requests. These tests have to agree
        // with those in unified_patch, which fails on non-empty text that it does not recognise
        // and that has no kind.
        if ((diff.size() >= 2 && diff.starts_with("@@")) || diff.find("\n@@") != diff.npos ||
            diff.find("Binary files") != diff.npos)
            continue;
        kinds[i] = TRY(empty_kind(glab, dir, project, entry, loaded));
    }
    std::string patch = TRY(unified_patch(*diffs, kinds));
    // Examines the assembled text, since complete_diffs does not look at the hunks themselves.
    if (!git::diff::counts_match(git::diff::parse_unified(patch)))
        return fail(std::string(WHOLE_DIFF));
    return std::optional<std::string>(std::move(patch));
}

// Returns the path untouched unless it holds a control character, white space, a double quote or a
// backslash. A space calls for the quotes but is not escaped: a/x y becomes "a/x y".
std::string quote_git_path(std::string_view path) {
    bool quote = false;
    for (std::size_t i = 0; i < path.size() && !quote;) {
        text::utf8::Decoded c = text::utf8::decode_lossy(path, i);
        quote = c.code_point < 0x20 || (c.code_point >= 0x7F && c.code_point <= 0x9F) ||
                text::utf8::is_white_space(c.code_point) || c.code_point == '"' ||
                c.code_point == '\\';
        // Steps at least one byte, so the loop ends even if a decoded length is zero.
        i += std::max<std::size_t>(c.length, 1);
    }
    if (!quote)
        return std::string(path);
    std::string out = "\"";
    for (std::size_t i = 0; i < path.size();) {
        text::utf8::Decoded c = text::utf8::decode_lossy(path, i);
        std::size_t length = std::max<std::size_t>(c.length, 1);
        char32_t cp = c.code_point;
        if (cp == '\t') {
            out += "\\t";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '"' || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            // Escapes every byte of the character by itself as three octal digits. U+0085 is the
            // bytes C2 85 in UTF-8 and becomes \302\205.
            for (std::size_t k = 0; k < length; ++k) {
                auto byte = static_cast<unsigned char>(path[i + k]);
                out += '\\';
                out += static_cast<char>('0' + (byte >> 6));
                out += static_cast<char>('0' + ((byte >> 3) & 7));
                out += static_cast<char>('0' + (byte & 7));
            }
        } else {
            // Copies the original bytes, not the decoded character, so malformed input is not
            // altered by the lossy decoding.
            out.append(path.substr(i, length));
        }
        i += length;
    }
    return out + "\"";
}

// Writes git header lines for each entry, then its hunks, bare labels, a binary notice or nothing
// more. A kind matters only for entries whose diff text has neither hunks nor a binary notice.
Result<std::string> unified_patch(const Json& diffs,
                                  const std::map<std::size_t, EmptyKind>& kinds) {
    std::string out;
    if (!diffs.is_array())
        return out;
    for (std::size_t i = 0; i < diffs.size(); ++i) {
        const Json& entry = diffs[i];
        std::string old_path = text(entry, "old_path"), new_path = text(entry, "new_path");
        std::string a_mode = text(entry, "a_mode"), b_mode = text(entry, "b_mode");
        std::string diff = text(entry, "diff");
        bool added = flag(entry, "new_file"), deleted = flag(entry, "deleted_file");
        // Modes go into header lines as they are: anything but octal digits is refused.
        for (const std::string* mode : {&a_mode, &b_mode})
            if (!mode->empty() && !is_mode(*mode))
                return fail(std::string(WHOLE_DIFF));
        // The prefix is joined on before quoting, because it belongs inside the quotes.
        std::string a = quote_git_path("a/" + old_path), b = quote_git_path("b/" + new_path);
        out += "diff --git " + a + " " + b + "\n";
        if (added)
            out += "new file mode " + b_mode + "\n";
        if (deleted)
            out += "deleted file mode " + a_mode + "\n";
        if (flag(entry, "renamed_file"))
            out += "rename from " + quote_git_path(old_path) + "\nrename to " +
                   quote_git_path(new_path) + "\n";
        if (!added && !deleted && !a_mode.empty() && !b_mode.empty() && a_mode != b_mode)
            out += "old mode " + a_mode + "\nnew mode " + b_mode + "\n";
        // An added file has no old side and a deleted one no new side; /dev/null takes that place
        // in both the labels and the binary notice.
        std::string old_label = added ? "/dev/null" : a;
        std::string new_label = deleted ? "/dev/null" : b;
        const std::string labels = "--- " + old_label + "\n+++ " + new_label + "\n";
        const std::string binary_line =
            "Binary files " + old_label + " and " + new_label + " differ\n";
        auto kind = kinds.find(i);
        // Unchanged leaves just the header lines, enough for a pure rename or mode change. An
        // empty diff without a kind is written as binary; pr_diff classifies all of its empty
        // diffs beforehand.
        if (diff.empty()) {
            if (kind != kinds.end() && kind->second == EmptyKind::Unchanged)
                continue;
            out += kind != kinds.end() && kind->second == EmptyKind::Empty ? labels : binary_line;
            continue;
        }
        std::string_view hunks;
        // Anything before the first line starting with @@ is dropped, since the labels are written
        // here. The +1 steps over the newline that was matched.
        if (diff.size() >= 2 && diff.starts_with("@@"))
            hunks = diff;
        else if (std::size_t at = diff.find("\n@@"); at != std::string::npos)
            hunks = std::string_view(diff).substr(at + 1);
        if (!hunks.empty()) {
            out += labels;
            out += hunks;
            // Without the closing newline, the next entry's "diff --git" would run on from the
            // last hunk line.
            if (!hunks.ends_with('\n'))
                out += '\n';
        } else if (diff.find("Binary files") != std::string::npos) {
            out += binary_line;
        } else if (kind == kinds.end()) {
            // Text that is neither hunks nor a binary notice and was not classified cannot be
            // rendered, so the whole patch is refused.
            return fail(std::string(WHOLE_DIFF));
        } else {
            out += kind->second == EmptyKind::Binary ? binary_line : labels;
        }
    }
    return out;
}

// Flattens one discussion into comments in note order. A discussion without a notes array gives an
// empty list.
std::vector<gh::ReviewComment> thread_comments(const Json& discussion, std::uint64_t* next_local) {
    std::vector<gh::ReviewComment> out;
    const Json* notes = member(discussion, "notes");
    if (!discussion.is_object() || !notes || !notes->is_array())
        return out;
    std::uint64_t own_counter = LOCAL_NOTE_IDS;
    // Advances the caller's counter when one is passed. Otherwise numbering restarts at
    // LOCAL_NOTE_IDS on each call, and such ids are distinct only within that discussion.
    std::uint64_t& local = next_local ? *next_local : own_counter;
    std::optional<std::uint64_t> first;
    // The new side wins when both lines are present: new_line 12 with old_line 10 gives 12 on the
    // RIGHT, and old_line 10 alone gives 10 on the LEFT.
    auto line_of =
        [](const Json* position) -> std::optional<std::pair<std::uint64_t, std::string>> {
        if (!position)
            return std::nullopt;
        auto line = [&](const char* name) -> std::optional<std::uint64_t> {
            const Json* value = member(*position, name);
            if (value && value->is_number_unsigned())
                return value->get<std::uint64_t>();
            if (value && value->is_number_integer() && value->get<std::int64_t>() >= 0)
                return static_cast<std::uint64_t>(value->get<std::int64_t>());
            return std::nullopt;
        };
        if (auto n = line("new_line"))
            return std::pair(*n, std::string("RIGHT"));
        if (auto o = line("old_line"))
            return std::pair(*o, std::string("LEFT"));
        return std::nullopt;
    };
    for (const Json& note : *notes) {
        // Skipped notes never become first, so replies do not point at a comment missing from the
        // result.
        if (flag(note, "system"))
            continue;
        std::string type = text(note, "type");
        if (!type.empty() && type != "DiffNote" && type != "DiscussionNote")
            continue;
        const Json* current = member(note, "position");
        const Json* original = member(note, "original_position");
        // The current position is preferred, with the original as fallback. Path and diff refs
        // come from this one choice, while the two line numbers are read from their own positions.
        const Json* anchor = current ? current : original;
        // Other position types still provide a path and refs, but no line or side.
        bool text_anchored = anchor && text(*anchor, "position_type") == "text";
        auto now = text_anchored ? line_of(current) : std::nullopt;
        auto then = text_anchored ? line_of(original) : std::nullopt;
        gh::ReviewComment comment;
        const Json* id = member(note, "id");
        if (id && id->is_number_unsigned())
            comment.id = id->get<std::uint64_t>();
        else if (id && id->is_number_integer() && id->get<std::int64_t>() > 0)
            comment.id = static_cast<std::uint64_t>(id->get<std::int64_t>());
        else
            comment.id = local++; // never shared with another note, so replies find their thread
        if (anchor) {
            std::string path = text(*anchor, "new_path");
            comment.path = path.empty() ? text(*anchor, "old_path") : path;
            comment.diff_refs = DiffRefs{text(*anchor, "base_sha"), text(*anchor, "start_sha"),
                                         text(*anchor, "head_sha")};
        }
        if (now)
            comment.line = now->first;
        // Falls back to the current line when the original position gives none.
        comment.original_line = then ? std::optional(then->first) : comment.line;
        if (now)
            comment.side = now->second;
        else if (then)
            comment.side = then->second;
        comment.body = text(note, "body");
        if (const Json* author = member(note, "author"))
            comment.user.login = text(*author, "username");
        comment.created_at = text(note, "created_at");
        // Replies point at the thread's first kept note, not the one before: ids 7, 8, 9 yield
        // none, 7, 7. It has to be set before first is, or the opening note would answer itself.
        comment.in_reply_to_id = first;
        comment.thread = text(discussion, "id");
        if (!first)
            first = comment.id;
        out.push_back(std::move(comment));
    }
    return out;
}

Result<std::vector<gh::ReviewComment>> review_comments(const tool::Tool& glab, const fs::path& dir,
                                                       const Project& project,
                                                       std::uint64_t number) {
    std::vector<std::string> args = api_args(project);
    args.emplace_back("--paginate");
    args.push_back("projects/" + TRY(project_segment(project.path)) + "/merge_requests/" +
                   std::to_string(number) + "/discussions?per_page=100");
    std::string output = TRY(glab.run(dir, args));
    std::vector<gh::ReviewComment> out;
    // Lives across all pages and threads, so generated ids do not repeat within one result.
    std::uint64_t local = LOCAL_NOTE_IDS;
    std::istringstream in(output);
    // The output may hold several JSON arrays one after another, so values are read until the
    // stream ends. Skipping white space first keeps a trailing newline from being parsed as
    // another page; blank output gives an empty list.
    while ((in >> std::ws).peek() != std::char_traits<char>::eof()) {
        Json page;
        try {
            in >> page;
        } catch (const Json::exception& error) {
            return fail(Error(error.what()).context("GitLab returned no discussions"));
        }
        // An object in place of an array is treated as an error answer, and its message, if there
        // is one, is passed on.
        if (!page.is_array())
            return fail("GitLab returned no discussions: " + text(page, "message"));
        for (const Json& discussion : page)
            for (gh::ReviewComment& comment : thread_comments(discussion, &local))
                out.push_back(std::move(comment));
    }
    return out;
}

} // namespace kiv::requests::glab
