/*
 * Checks a store that keeps unsaved editor text on disk, one JSON file for each key and owner. The
 * tests first pin the JSON form, then the files themselves, then the ordering of writes and
 * removals, the handing out of records at load, and moves of the edited file; two suites at the
 * end cover the rename and trash calls. The fixture points the store at fresh directories through
 * environment variables, so these must be set before the first store call. Many tests depend on
 * what earlier calls left in the store's memory, such as detached writers, decisions and claims,
 * so their statements cannot be reordered freely.
 */
#include "recovery/recovery.h"

#include "instrument/trace.h"
#include "recovery/recovery_keys.h"
#include "sys/files.h"
#include "sys/signals.h"
#include "text/rope.h"

#include "support/temp_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kiv::recovery;
using kiv::testing::read_text;
using kiv::testing::write_text;

namespace {

// Each test gets its own recovery directory (not yet created) and its own Trash.
class RecoveryTest : public ::testing::Test {
protected:
    // The members are already built when this body runs, so temp can supply the paths, and both
    // variables are set before a test makes its first store call.
    RecoveryTest() {
        env.set("KIV_RECOVERY_DIR", (temp / "recovery").string());
        env.set("XDG_DATA_HOME", (temp / "data").string());
    }

    fs::path recovery() const { return temp / "recovery"; }

    // The fixed values (crlf false rather than absent, base "base") let a test build the same
    // record twice and compare it with what was parsed back from disk.
    Snapshot snapshot(std::string key, std::optional<std::string> owner,
                      std::optional<fs::path> path = std::nullopt,
                      std::optional<fs::path> root = std::nullopt, std::string text = "edited") {
        return Snapshot{std::move(key),  std::move(owner), std::move(path),
                        std::move(root), std::move(text),  false,
                        "base"};
    }

    // Writes a record file by hand, as another process or an older version would have.
    void put(const std::string& name, const Snapshot& record) {
        // The store may not have written yet, so the folder may be missing. The file name is taken
        // as given and may disagree with the record's key and owner, which the tests of plain and
        // invalid files need.
        fs::create_directories(recovery());
        write_text(recovery() / name, to_json(record).value());
    }

    // A folder that does not exist yields an empty list, so "nothing was written" reads the same
    // whether or not the store created its folder.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        if (fs::exists(recovery()))
            for (const auto& entry : fs::directory_iterator(recovery()))
                names.push_back(entry.path().filename().string());
        // Directory order is unspecified, so the names are sorted by byte. A dash (0x2d) comes
        // before a dot (0x2e), which puts "j--legacy-j.json" ahead of "j.json" in the expected
        // lists.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Keeps the order of the records, unsorted, so that comparing the result also checks the order
    // in which load_for returns them.
    static std::vector<std::string> keys(const std::vector<Snapshot>& records) {
        std::vector<std::string> out;
        for (const auto& record : records)
            out.push_back(record.key);
        return out;
    }

    // The order matters: env is destroyed before temp, because members go in reverse order of
    // declaration.
    kiv::testing::TempDir temp;
    kiv::testing::ScopedEnv env;
};

// The struct starts zeroed, so a failed stat gives mode 0, which matches none of the modes the
// tests expect.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Drops the file type bits: a folder's 040700 becomes 0700.
    return info.st_mode & 0777;
}

} // namespace

TEST(SnapshotJson, is_compact_with_members_in_order_and_nulls_for_absent_values) {
    // The text holds a real newline, while the expected raw string holds a backslash and an n, so
    // this also pins the escaping.
    Snapshot record{"k", std::nullopt, fs::path("/a/b.txt"), std::nullopt, "x\ny", true, "x"};
    EXPECT_EQ(to_json(record).value(), R"j({"key":"k","owner":null,"path":"/a/b.txt",)j"
                                       R"j("project_root":null,"text":"x\ny","crlf":true,)j"
                                       R"j("base":"x"})j");
    EXPECT_EQ(parse(to_json(record).value()).value(), record);
}

TEST(SnapshotJson, written_directly_as_the_json_library_writes_the_record) {
    // The record as a JSON value of the library, dumped: the bytes every stored file has had.
    auto reference = [](const Snapshot& r) {
        // An absent value must become a JSON null; leaving the member out would change the bytes.
        auto optional = [](const std::optional<std::string>& v) {
            return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
        };
        // ordered_json keeps members in the order they are inserted. The library's default json
        // type sorts them by name and would put "base" first.
        nlohmann::ordered_json json;
        json["key"] = r.key;
        json["owner"] = optional(r.owner);
        json["path"] = optional(r.path ? std::optional(r.path->string()) : std::nullopt);
        json["project_root"] =
            optional(r.project_root ? std::optional(r.project_root->string()) : std::nullopt);
        json["text"] = r.text;
        // Three states have to stay apart: true, false and, for an unknown line ending, null.
        json["crlf"] = r.crlf ? nlohmann::ordered_json(*r.crlf) : nullptr;
        json["base"] = r.base;
        // dump() throws on invalid UTF-8 with its default settings, so this reference serves the
        // valid cases only; the invalid ones below are checked by their error.
        return json.dump();
    };
    // Collects all 32 control characters, starting with NUL. Appending them one char at a time
    // keeps the NUL, which a string literal converted to std::string would end at.
    std::string controls;
    for (int c = 0; c < 0x20; ++c)
        controls += static_cast<char>(c);
    // These are the neighbours of the escaping rules: the quote and the backslash need an escape,
    // while DEL and the slash are written as they are.
    controls += "\x7f \"quoted\" back\\slash /";
    // The third case holds a literal backslash followed by u0041, which must come back as those
    // six characters and not as the letter A. The last has a run of 70000 plain bytes with
    // characters to escape right behind it.
    const Snapshot cases[] = {
        {"k", std::nullopt, std::nullopt, std::nullopt, "", std::nullopt, ""},
        {"k", "o", fs::path("/a \"b\"/c\\d.txt"), fs::path("/\t/root"), controls, false, controls},
        {"k\n", "\x01", fs::path("/caf\xc3\xa9"), std::nullopt, "\xe2\x82\xac \xf0\x9f\x98\x80\r\n",
         true, "\xc3\xa9\\u0041"},
        {"key", "owner", std::nullopt, fs::path("/p"), std::string(70000, 'x') + "\n\"", true,
         "base"},
    };
    for (const Snapshot& record : cases) {
        // Shows just the first 40 bytes on failure, since one text is over 70000 bytes long.
        EXPECT_EQ(to_json(record).value(), reference(record)) << record.text.substr(0, 40);
        EXPECT_EQ(parse(to_json(record).value()).value(), record);
    }
    // Puts one fault in each of text, base, key and owner: a byte that UTF-8 never uses, a lead
    // byte without its second byte, another unused byte, and an overlong NUL. All four give the
    // same message, though it speaks of the snapshot text.
    for (Snapshot bad :
         {Snapshot{"k", std::nullopt, std::nullopt, std::nullopt, "a\xff", false, ""},
          Snapshot{"k", std::nullopt, std::nullopt, std::nullopt, "", false, "\xc3"},
          Snapshot{"\xfe", std::nullopt, std::nullopt, std::nullopt, "", false, ""},
          Snapshot{"k", "\xc0\x80", std::nullopt, std::nullopt, "", false, ""}}) {
        auto json = to_json(bad);
        ASSERT_FALSE(json.has_value());
        EXPECT_EQ(json.error().message(), "the snapshot text contains invalid UTF-8 characters");
    }
}

TEST(SnapshotJson, a_path_that_is_not_utf8_is_refused) {
    // A path is reported with a message of its own, unlike the other string members.
    Snapshot record{"k", std::nullopt, fs::path("/a/\xff.txt"), std::nullopt, "", false, ""};
    auto json = to_json(record);
    ASSERT_FALSE(json.has_value());
    EXPECT_EQ(json.error().message(), "path contains invalid UTF-8 characters");
}

TEST(SnapshotJson, parsing_accepts_missing_optionals_and_unknown_members) {
    // The repeated "x" is accepted because it sits inside an unknown member; a repeated member of
    // the record itself is refused, as the next test shows. A null crlf reads as absent.
    auto record = parse(R"j({"key":"k","text":"t","base":"b","extra":{"x":1,"x":2},"crlf":null})j");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->key, "k");
    EXPECT_FALSE(record->owner);
    EXPECT_FALSE(record->path);
    EXPECT_FALSE(record->crlf);
}

TEST(SnapshotJson, parsing_rejects_invalid_records) {
    // The last row is an ordinary literal, not a raw one, so that \xff becomes a real byte instead
    // of four characters.
    const char* cases[] = {
        R"j({"text":"t","base":"b"})j",                        // no key
        R"j({"key":"k","base":"b"})j",                         // no text
        R"j({"key":"k","text":"t"})j",                         // no base
        R"j({"key":"k","key":"k","text":"t","base":"b"})j",    // repeated member
        R"j({"key":"k","text":"t","base":"b"} trailing)j",     // text after the object
        R"j({"key":"k","text":"t","base":"b"}{})j",            // a second value
        R"j({"key":1,"text":"t","base":"b"})j",                // wrong type
        R"j({"key":"k","text":"t","base":"b","crlf":"yes"})j", // wrong optional type
        R"j({"key":"k","text":"t","base":"b","owner":7})j",    // wrong optional type
        R"j(["key","k"])j",                                    // not an object
        "{\"key\":\"k\",\"text\":\"\xff\",\"base\":\"b\"}",    // invalid UTF-8
    };
    for (const char* json : cases)
        EXPECT_FALSE(parse(json).has_value()) << json;
}

TEST_F(RecoveryTest, a_written_file_holds_the_records_json_byte_for_byte) {
    // Texts past the writer's buffer, with escapes on its edges and a plain run longer than it.
    std::string text;
    // Six of seven steps add 6 bytes and the seventh adds 4, about 1.7 million bytes in all, with
    // something to escape in each step.
    for (int i = 0; i < 300000; ++i)
        text += i % 7 ? "ab\"c\t\n" : "\x01\xc3\xa9\\";
    text += std::string(1'500'000, 'z') + "\n";
    // The base starts three bytes into the text. The first step added 01, C3 A9 and a backslash,
    // so the cut falls after the two-byte character and the base is still valid UTF-8.
    for (const Snapshot& record :
         {snapshot("small", "o"), Snapshot{"large", "o", fs::path("/a/b.rs"), fs::path("/a"), text,
                                           true, text.substr(3)}}) {
        ASSERT_TRUE(write_snapshot(record));
        const fs::path file = file_for(record.key, record.owner).value();
        EXPECT_EQ(read_text(file), to_json(record).value()) << record.key;
    }
}

TEST_F(RecoveryTest, a_record_of_ropes_is_the_record_of_their_texts_byte_for_byte) {
    // Many chunks, with escapes and two-byte characters on their edges.
    std::string text;
    // Gives 112000 bytes: 4000 pieces of 4 bytes and 16000 of 6.
    for (int i = 0; i < 20000; ++i)
        text += i % 5 ? "a\"\xc3\xa9\\\n" : "\x01\t\r\n";
    // Text and base are empty here, so whatever appears in the output for them can come only from
    // the ropes.
    const Snapshot fields{"k", "o", fs::path("/a/b.rs"), std::nullopt, "", true, ""};
    for (const std::string& whole : {std::string(), std::string("plain"), text}) {
        // The base always differs from the text, even when the text is empty, so swapping the two
        // ropes would show.
        const kiv::text::Rope rope(whole), base(whole + "\x02 saved");
        Snapshot copied = fields;
        copied.text = whole;
        copied.base = whole + "\x02 saved";
        const std::string expected = to_json(copied).value();
        EXPECT_EQ(to_json(RopeSnapshot{fields, rope, base}).value(), expected);
        // Each pass writes to the same file with no writer and the same decision 0, and still has
        // to replace the result of the pass before.
        ASSERT_TRUE(write_with_trace(RopeSnapshot{fields, rope, base}, std::nullopt, 0, 0, 0));
        EXPECT_EQ(read_text(file_for("k", "o").value()), expected) << whole.size();
    }
}

TEST_F(RecoveryTest, records_go_to_the_plain_or_the_owned_file_in_a_private_folder) {
    ASSERT_TRUE(write_snapshot(snapshot("k1", std::nullopt)).has_value());
    ASSERT_TRUE(write_snapshot(snapshot("k2", "o")).has_value());
    // Without an owner the name is the key alone; with one, the owner follows after two dashes.
    EXPECT_EQ(files(), (std::vector<std::string>{"k1.json", "k2--o.json"}));
    EXPECT_EQ(mode_of(recovery()), 0700u);
    EXPECT_EQ(mode_of(recovery() / "k2--o.json"), 0600u);
    EXPECT_EQ(parse(read_text(recovery() / "k2--o.json")).value(), snapshot("k2", "o"));

    // Rewriting replaces the record whole and leaves no temporary file behind.
    ASSERT_TRUE(write_snapshot(snapshot("k2", "o", std::nullopt, std::nullopt, "newer")));
    EXPECT_EQ(parse(read_text(recovery() / "k2--o.json"))->text, "newer");
    EXPECT_EQ(files().size(), 2u);
    EXPECT_EQ(file_for("k2", "o").value(), recovery() / "k2--o.json");
    EXPECT_EQ(file_for("k1", std::nullopt).value(), recovery() / "k1.json");
}

TEST_F(RecoveryTest, an_existing_folder_open_to_others_is_made_private_before_a_write) {
    fs::create_directories(recovery());
    // Sets the mode explicitly, because what create_directories gives depends on the umask of the
    // process.
    fs::permissions(recovery(), fs::perms(0755));
    ASSERT_TRUE(write_snapshot(snapshot("k", "o")).has_value());
    EXPECT_EQ(mode_of(recovery()), 0700u);
}

TEST_F(RecoveryTest, a_key_or_owner_that_is_not_a_file_name_is_never_written) {
    // Key and owner become parts of the file name, so a separator in either would lead out of the
    // folder. ".." is refused as a whole even though it contains no separator.
    EXPECT_FALSE(write_snapshot(snapshot("../escape", std::nullopt)).has_value());
    EXPECT_FALSE(write_snapshot(snapshot("k", "../../escape")).has_value());
    EXPECT_FALSE(write_snapshot(snapshot("..", std::nullopt)).has_value());
    // This is where the first record would have landed: "../escape" plus ".json", seen from the
    // recovery folder.
    EXPECT_FALSE(fs::exists(temp / "escape.json"));
    EXPECT_FALSE(fs::exists(temp / "k--.."));
    EXPECT_TRUE(files().empty());
}

TEST_F(RecoveryTest, a_failed_write_leaves_nothing_and_reports_the_error) {
    Snapshot bad = snapshot("k", "o", fs::path("/a/\xff"));
    auto written = write_snapshot(bad);
    ASSERT_FALSE(written.has_value());
    // The error of the JSON step reaches the caller unchanged.
    EXPECT_EQ(written.error().message(), "path contains invalid UTF-8 characters");
    EXPECT_TRUE(files().empty());

    // A recovery folder that is a file cannot be written into.
    write_text(temp / "file", "not a folder");
    // This works only because the store looks the variable up again: with the earlier folder
    // remembered, this valid record would be written and the check would fail.
    env.set("KIV_RECOVERY_DIR", (temp / "file").string());
    EXPECT_FALSE(write_snapshot(snapshot("k", "o")).has_value());
}

TEST_F(RecoveryTest, writing_a_restored_legacy_record_moves_it_to_the_owned_file) {
    put("k.json", snapshot("k", std::nullopt));
    put("j.json", snapshot("j", "someone"));
    // A plain file without an owner counts as belonging to "legacy-" plus its key. The first write
    // under that owner creates the owned file and removes the plain one, so the record does not
    // exist twice.
    ASSERT_TRUE(write_snapshot(snapshot("k", "legacy-k")));
    ASSERT_TRUE(write_snapshot(snapshot("j", "legacy-j")));
    // k.json had no owner, so it was legacy-k's; j.json belongs to another owner and stays.
    EXPECT_EQ(files(),
              (std::vector<std::string>{"j--legacy-j.json", "j.json", "k--legacy-k.json"}));
}

TEST_F(RecoveryTest, a_detached_writer_writes_nothing_more_for_that_owner) {
    // Detaching blocks the pair of owner "o" and writer 7 and returns a new owner name, under
    // which the text can be kept from then on.
    std::string fresh = detach_writer("o", 7);
    EXPECT_NE(fresh, "o");
    EXPECT_TRUE(fresh.starts_with(owner_process() + "-"));

    // A dropped write still reports success, so a caller cannot tell from the result whether a
    // file was written.
    EXPECT_TRUE(write_with_trace(snapshot("k", "o"), 7, 1, 1, std::nullopt).has_value());
    EXPECT_TRUE(files().empty());
    // Neither half of the pair is blocked alone: writer 8 may still write for "o", and writer 7
    // may write for the fresh owner. That makes the two files counted below.
    EXPECT_TRUE(write_with_trace(snapshot("k", "o"), 8, 1, 1, std::nullopt).has_value());
    EXPECT_TRUE(write_with_trace(snapshot("k", fresh), 7, 1, 1, std::nullopt).has_value());
    EXPECT_EQ(files().size(), 2u);

    // Nor does it remove anything: the record now belongs to whoever holds it.
    remove_for_editor("k", "o", 7, 1);
    EXPECT_TRUE(fs::exists(recovery() / "k--o.json"));
    // The removal carries the same decision, 1, as the write of writer 8 and still takes effect.
    remove_for_editor("k", "o", 8, 1);
    EXPECT_FALSE(fs::exists(recovery() / "k--o.json"));
}

TEST_F(RecoveryTest, writes_and_removals_that_arrive_late_never_undo_a_newer_one) {
    // Each row: the operations of one writer in the order they reach the store (w = write,
    // r = removal, with the order they were decided in), and whether a record is left.
    struct Row {
        std::vector<std::pair<char, std::uint64_t>> ops;
        bool left;
    };
    // The rule behind the rows: an operation older than the latest one applied is ignored, and
    // between a write and a removal with equal numbers the removal wins, whichever arrives first.
    // So w1 r1 and r1 w1 both end without a record, while r1 w2 leaves one.
    const Row rows[] = {
        {{{'w', 1}, {'r', 1}}, false},          // saved after the write: gone
        {{{'r', 1}, {'w', 1}}, false},          // the write decided before the save came late
        {{{'r', 2}, {'w', 1}}, false},          // an older write after a removal
        {{{'w', 3}, {'r', 2}}, true},           // a removal decided before newer typing
        {{{'w', 3}, {'w', 2}}, true},           // an older write does not replace a newer one
        {{{'r', 1}, {'w', 2}}, true},           // typing after the save writes again
        {{{'w', 1}, {'r', 1}, {'w', 2}}, true}, // and again after a save
    };
    // Raised before use, so the rows run as writers 101 to 107. The final check names k105 because
    // the fifth row is the one with two writes.
    WriterId writer = 100;
    for (const Row& row : rows) {
        ++writer;
        const std::string key = "k" + std::to_string(writer);
        const std::string owner = "o" + std::to_string(writer); // a document of its own
        std::string last_text;
        for (auto [op, decided] : row.ops) {
            if (op == 'w') {
                std::string text = "rev " + std::to_string(decided);
                // The number serves as both decision and revision here. Writes that arrive too
                // late are dropped but must still report success, or this assertion would stop the
                // test.
                ASSERT_TRUE(write_with_trace(snapshot(key, owner, std::nullopt, std::nullopt, text),
                                             writer, decided, decided, std::nullopt));
            } else {
                remove_for_editor(key, owner, writer, decided);
            }
        }
        const fs::path file = recovery() / (key + "--" + owner + ".json");
        EXPECT_EQ(fs::exists(file), row.left) << "row of writer " << writer;
    }
    // The newer write survives an older one that arrived after it.
    EXPECT_EQ(parse(read_text(recovery() / "k105--o105.json"))->text, "rev 3");
}

TEST_F(RecoveryTest, a_late_write_of_one_tab_never_undoes_a_save_in_another_of_the_document) {
    // Two tabs of one document (one owner): their revisions diverge, so a write decided in A at
    // revision 12 and a save in B at revision 7 are ordered only by when they were decided.
    const WriterId a = 201, b = 202;
    // The order of these two calls is what counts: the write in A is decided first, although it
    // reaches the store after the removal.
    const Decision written_in_a = next_decision();
    const Decision saved_in_b = next_decision();
    remove_for_editor("k", "doc", b, saved_in_b);
    // Comparing revisions would let 12 beat 7 and bring back text from before the save. The
    // decision is older than that of the removal, so the write is dropped even though it comes
    // from another writer.
    ASSERT_TRUE(write_with_trace(snapshot("k", "doc", std::nullopt, std::nullopt, "before save"), a,
                                 written_in_a, 12, std::nullopt));
    EXPECT_TRUE(files().empty());

    // Typing after the save, in either tab, is written again; a removal decided before that
    // typing and arriving after it leaves the record.
    const Decision stale_removal_in_a = next_decision();
    const Decision typed_in_b = next_decision();
    ASSERT_TRUE(write_with_trace(snapshot("k", "doc", std::nullopt, std::nullopt, "typed"), b,
                                 typed_in_b, 8, std::nullopt));
    // The removal comes from tab A and the record from tab B; the older decision loses across
    // writers, since the order is kept for the document.
    remove_for_editor("k", "doc", a, stale_removal_in_a);
    ASSERT_EQ(files(), std::vector<std::string>{"k--doc.json"});
    EXPECT_EQ(parse(read_text(recovery() / "k--doc.json"))->text, "typed");
}

TEST_F(RecoveryTest, after_save_as_the_owner_writes_only_under_the_new_key) {
    ASSERT_TRUE(write_with_trace(snapshot("k1", "o"), 1, 1, 1, std::nullopt));
    put("k2.json", snapshot("k2", std::nullopt));
    put("k1.json", snapshot("k1", "other"));
    // Moves owner "o" from k1 to k2 after a save. The plain k2.json stays as well: it names no
    // owner, so it is not taken for a file of "o".
    saved_as("k1", "k2", "o");
    // o's files under both keys are gone; the plain k1.json of another owner stays.
    EXPECT_EQ(files(), (std::vector<std::string>{"k1.json", "k2.json"}));

    // Decision 2 is newer than anything before it, yet the write is dropped: the old key is closed
    // to this owner, whatever the order. It reports success all the same.
    ASSERT_TRUE(write_with_trace(snapshot("k1", "o"), 1, 2, 2, std::nullopt));
    EXPECT_FALSE(fs::exists(recovery() / "k1--o.json"));
    ASSERT_TRUE(write_with_trace(snapshot("k2", "o"), 1, 3, 3, std::nullopt));
    EXPECT_TRUE(fs::exists(recovery() / "k2--o.json"));
}

TEST_F(RecoveryTest, remove_owned_removes_whatever_the_writer) {
    ASSERT_TRUE(write_snapshot(snapshot("k", "o")));
    // A plain file whose record names "o" as its owner also counts as owned, so the removal has to
    // look inside the file and not just at its name.
    put("k.json", snapshot("k", "o"));
    // remove_owned takes no writer, so detaching one must not hold it back, unlike
    // remove_for_editor.
    detach_writer("o", 3);
    remove_owned("k", "o");
    EXPECT_TRUE(files().empty());
}

TEST_F(RecoveryTest, writes_are_timed_while_tracing) {
    namespace trace = kiv::instrument::trace;
    trace::testing::reset();
    trace::install({}, trace::Clock::now());
    // 5 is the revision and 9 the id under which the timing is looked up below. Both writes take
    // rising decisions, so the second is dropped because of the detach and not for being late.
    ASSERT_TRUE(write_with_trace(snapshot("k", "o"), 1, next_decision(), 5, 9));
    detach_writer("o", 1);
    ASSERT_TRUE(write_with_trace(snapshot("k", "o"), 1, next_decision(), 6, 9));
    EXPECT_TRUE(trace::has_completed("recovery.write", 9, 5));
    EXPECT_TRUE(trace::has_completed("recovery.write", 9, 6)); // dropped writes are timed too
    trace::testing::reset();
}

TEST_F(RecoveryTest, load_for_hands_out_the_records_of_a_root) {
    fs::path project = temp / "project";
    fs::create_directories(project / "src");
    // The record "b" names its root through this link, so roots match only when links are resolved
    // before comparing.
    fs::create_directory_symlink(project, temp / "link");
    put("a.json", snapshot("a", "o", std::nullopt, std::nullopt));          // no root, no path
    put("b.json", snapshot("b", "o", project / "src/b.rs", temp / "link")); // root via a link
    put("c.json", snapshot("c", "o", project / "src/c.rs", std::nullopt));  // path inside
    put("d.json", snapshot("d", "o", temp / "elsewhere.rs", std::nullopt)); // path outside
    put("e.json", snapshot("e", "o", std::nullopt, temp / "other"));        // other root
    put("f.json", snapshot("f", "o", project / "src/a.rs", project));

    // Ordered by path, not by file name: "a" has no path and comes first, then src/a.rs (f),
    // src/b.rs and src/c.rs. With neither root nor path, "a" goes to whichever window asks first.
    EXPECT_EQ(keys(load_for(project)), (std::vector<std::string>{"a", "f", "b", "c"}));
    // The rest goes to a window without a folder: records without a project root.
    EXPECT_EQ(keys(load_for(std::nullopt)), (std::vector<std::string>{"d"}));
    // Handing a record out is what claims it; "e" was returned by neither call.
    EXPECT_TRUE(is_claimed("a", "o"));
    EXPECT_FALSE(is_claimed("e", "o"));
}

TEST_F(RecoveryTest, a_record_is_handed_out_once_per_process) {
    put("k--o.json", snapshot("k", "o"));
    EXPECT_EQ(load_for(std::nullopt).size(), 1u);
    EXPECT_TRUE(load_for(std::nullopt).empty());
    // Still on disk: restoring does not delete.
    EXPECT_TRUE(fs::exists(recovery() / "k--o.json"));
}

TEST_F(RecoveryTest, the_owned_file_wins_over_an_older_plain_file) {
    // Having no owner, this file stands for owner "legacy-k", the same key and owner as the next
    // one. Only one of the two may be handed out.
    put("k.json", snapshot("k", std::nullopt, std::nullopt, std::nullopt, "old"));
    put("k--legacy-k.json", snapshot("k", "legacy-k", std::nullopt, std::nullopt, "new"));
    auto records = load_for(std::nullopt);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "new");
}

TEST_F(RecoveryTest, invalid_files_are_never_loaded_nor_deleted) {
    fs::create_directories(recovery());
    // Each entry breaks one rule: a name not ending in .json, a name with nothing before it, a key
    // or owner that cannot be part of a file name, a control character, text after the object,
    // incomplete JSON, and a folder.
    put("k.json.tmp", snapshot("k", "o"));
    put(".json", snapshot("dot", "o"));
    put("slash.json", snapshot("a/b", "o"));
    put("dots.json", snapshot("..", "o"));
    put("owner.json", snapshot("k", "../../x"));
    put("control.json", snapshot("k\x01", std::nullopt));
    write_text(recovery() / "trailing.json", to_json(snapshot("t", "o")).value() + "x");
    write_text(recovery() / "garbage.json", "{");
    fs::create_directory(recovery() / "folder.json");
    auto before = files();

    EXPECT_TRUE(load_for(std::nullopt).empty());
    EXPECT_EQ(files(), before);
}

TEST_F(RecoveryTest, a_write_past_the_file_size_limit_fails_and_leaves_no_temporary) {
    // The size limit holds for the whole process and a lowered hard limit cannot normally be
    // raised again, so the write runs in a child and the other tests keep their limits.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default the signal for exceeding the limit ends the process. With it ignored, the
        // write call fails with EFBIG instead, which is the path under test.
        kiv::sys::ignore_file_size_signal();
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        kiv::Status written = write_snapshot(
            snapshot("k", "o", std::nullopt, std::nullopt, std::string(100000, 'x')));
        // The exit code tells the parent what went wrong: 1 for a write that succeeded, 2 for
        // another error, 3 for a file left behind. _exit runs no destructors or exit handlers, so
        // the child does not clean up objects it shares with the parent.
        if (written)
            ::_exit(1);
        if (written.error().os_code() != EFBIG)
            ::_exit(2);
        ::_exit(files().empty() ? 0 : 3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The exit code has a meaning only if the child exited by itself, so this has to be checked
    // first.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(RecoveryTest, the_first_write_removes_temporaries_nobody_touched_for_a_minute) {
    put("k--o.AbC123.json.tmp", snapshot("k", "o"));
    put("k--o.fresh1.json.tmp", snapshot("k", "o"));
    put("stale.tmp", snapshot("s", "o"));
    auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // The times are set after the files are written, since writing would make them young again. Of
    // the two old files, just the first has the form of the store's temporaries.
    fs::last_write_time(recovery() / "k--o.AbC123.json.tmp", an_hour_ago);
    fs::last_write_time(recovery() / "stale.tmp", an_hour_ago);

    // The files above were put there without the store, so this is its first write and the one
    // that cleans up.
    ASSERT_TRUE(write_snapshot(snapshot("w", "o")));
    // A young one may be another instance writing now; other names are not the store's.
    EXPECT_EQ(files(),
              (std::vector<std::string>{"k--o.fresh1.json.tmp", "stale.tmp", "w--o.json"}));
}

TEST_F(RecoveryTest, nothing_is_loaded_from_a_missing_folder) {
    EXPECT_TRUE(load_for(std::nullopt).empty());
    EXPECT_TRUE(load_for(temp.path()).empty());
}

TEST_F(RecoveryTest, relocate_renames_the_file_and_carries_the_snapshots) {
    fs::path from = temp / "a.txt", to = temp / "b.txt";
    write_text(from, "on disk");
    // Holds the record before and after the move; the final true marks a buffer with unsaved text.
    Relocation dirty{snapshot(key_for(from), "o", from), snapshot(key_for(to), "o", to), true};
    ASSERT_TRUE(write_snapshot(dirty.before));

    // The destination comes before the source in this call.
    ASSERT_TRUE(relocate({dirty}, to, from).has_value());
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(read_text(to), "on disk");
    EXPECT_EQ(files(), (std::vector<std::string>{key_for(to) + "--o.json"}));
    EXPECT_TRUE(is_claimed(key_for(to), "o"));
    // The owner now writes under the new key only.
    ASSERT_TRUE(write_with_trace(dirty.before, 1, 2, 2, std::nullopt));
    // The write above was for the old key. It reported success but was dropped, so the count stays
    // at one.
    EXPECT_EQ(files().size(), 1u);
}

TEST_F(RecoveryTest, relocate_onto_an_existing_file_fails_and_rolls_back) {
    fs::path from = temp / "a.txt", to = temp / "b.txt";
    write_text(from, "source");
    write_text(to, "destination");
    Relocation dirty{snapshot(key_for(from), "o", from), snapshot(key_for(to), "o", to), true};

    // No snapshot was written beforehand, so the `before` file found below was written by relocate
    // itself, ahead of the rename that fails.
    EXPECT_FALSE(relocate({dirty}, to, from).has_value());
    EXPECT_EQ(read_text(from), "source");
    EXPECT_EQ(read_text(to), "destination");
    // The protective `before` snapshot stays; the `after` one is gone.
    EXPECT_EQ(files(), (std::vector<std::string>{key_for(from) + "--o.json"}));
    EXPECT_FALSE(is_claimed(key_for(to), "o"));
}

TEST_F(RecoveryTest, relocate_to_the_trash_keeps_the_buffer_as_untitled) {
    fs::path file = temp / "gone.txt";
    write_text(file, "bytes");
    std::string untitled = key_for(std::nullopt);
    // The buffer has no unsaved changes, but its record must be written anyway: once the file is
    // in the trash, the snapshot is what keeps the text for the untitled buffer.
    Relocation clean{snapshot(key_for(file), "o", file), snapshot(untitled, "o"), false};

    // No destination means the trash, which lies under XDG_DATA_HOME as set by the fixture.
    ASSERT_TRUE(relocate({clean}, std::nullopt, file).has_value());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(read_text(temp / "data/Trash/files/gone.txt"), "bytes");
    std::string info = read_text(temp / "data/Trash/info/gone.txt.trashinfo");
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + file.string() + "\nDeletionDate="))
        << info;
    EXPECT_EQ(files(), (std::vector<std::string>{untitled + "--o.json"}));
}

TEST(ExclusiveRename, never_replaces_and_reports_why) {
    kiv::testing::TempDir temp;
    write_text(temp / "a", "a");
    write_text(temp / "b", "b");
    // A plain rename would silently replace "b" here.
    EXPECT_FALSE(kiv::sys::rename_without_replacing(temp / "a", temp / "b").has_value());
    EXPECT_FALSE(kiv::sys::rename_without_replacing(temp / "missing", temp / "c").has_value());
    // As a C string this path ends at the NUL and names the existing "a", so without a check the
    // wrong file would be renamed.
    std::string with_nul = (temp / "a").string() + std::string(1, '\0') + "x";
    auto nul = kiv::sys::rename_without_replacing(fs::path(with_nul), temp / "c");
    ASSERT_FALSE(nul.has_value());
    EXPECT_NE(nul.error().message().find("NUL"), std::string::npos);
    EXPECT_EQ(read_text(temp / "b"), "b");

    // Succeeds only if none of the refused calls above has already moved "a".
    ASSERT_TRUE(kiv::sys::rename_without_replacing(temp / "a", temp / "c").has_value());
    EXPECT_EQ(read_text(temp / "c"), "a");
    EXPECT_FALSE(fs::exists(temp / "a"));
}

TEST(Trash, a_link_goes_to_the_trash_itself_and_names_never_collide) {
    kiv::testing::TempDir temp;
    kiv::testing::ScopedEnv env;
    env.set("XDG_DATA_HOME", (temp / "data").string());
    fs::create_directory(temp / "dir");
    write_text(temp / "target", "kept");
    fs::create_symlink(temp / "target", temp / "dir/link");
    write_text(temp / "dir/same", "one");

    ASSERT_TRUE(kiv::sys::move_to_trash({temp / "dir/link", temp / "dir/same"}).has_value());
    write_text(temp / "dir/same", "two");
    // The same name is trashed a second time, now through a path containing "..". The earlier
    // entry is kept and the new one gets the suffix .2, in both the files and the info folder.
    ASSERT_TRUE(kiv::sys::move_to_trash({temp / "dir/../dir/same"}).has_value());

    EXPECT_EQ(read_text(temp / "target"), "kept");
    EXPECT_TRUE(fs::is_symlink(temp / "data/Trash/files/link"));
    EXPECT_EQ(read_text(temp / "data/Trash/files/same"), "one");
    EXPECT_EQ(read_text(temp / "data/Trash/files/same.2"), "two");
    EXPECT_TRUE(fs::exists(temp / "data/Trash/info/same.2.trashinfo"));
    EXPECT_FALSE(kiv::sys::move_to_trash({temp / "dir/missing"}).has_value());

    // The record's path is percent-encoded.
    write_text(temp / "dir/a b%.txt", "x");
    ASSERT_TRUE(kiv::sys::move_to_trash({temp / "dir/a b%.txt"}).has_value());
    std::string info = read_text(temp / "data/Trash/info/a b%.txt.trashinfo");
    // Only the Path line is encoded: the space becomes %20 and the percent sign %25, while slashes
    // stay. The trashed file and its info file keep the name as it was.
    EXPECT_NE(info.find("Path=" + (temp / "dir").string() + "/a%20b%25.txt\n"), std::string::npos)
        << info;
}
