// The copy an interrupted save keeps of a hard-linked file, end to end with the real kiv: a
// save killed while its copy was still being written, or a copy's name planted beside a file,
// offers nothing and touches nothing; a copy the program recorded is offered in a prompt and
// comes back only when the user takes it.
#include "autotest_fixture.h"
#include "sys/save_file.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::Autotest;
using testing::read_text;
using testing::write_text;

class InterruptedSave : public Autotest {
protected:
    InterruptedSave() {
        fs::create_directories(project);
        write_text(file, "int main() {}\n");
        fs::create_hard_link(file, project / "alias.c");
    }
    fs::path project = scratch / "work" / "proj";
    fs::path file = project / "main.c";
    fs::path out = scratch / "dump.json";
};

TEST_F(InterruptedSave, a_planted_copy_and_a_cut_off_one_are_never_offered_nor_touched) {
    const fs::path planted = project / ".main.c.kiv-copy-AAAAAA";
    const fs::path cut_off = project / ".main.c.kiv-partial-BBBBBB";
    write_text(planted, "int main() { system(\"evil\"); }\n");
    write_text(cut_off, "int main() { ret");
    auto outcome = run({"proj", "proj/main.c"}, "activate; wait:4000; dump:" + out.string() +
                                                    "; keys:cmd-s; wait:500; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto d = dump(out);
    EXPECT_EQ(d["active"], "main.c") << d.dump();
    EXPECT_EQ(d["editor"]["text"], "int main() {}\n");
    EXPECT_EQ(d["editor"]["dirty"], false);
    EXPECT_TRUE(d["modal_query"].is_null()) << d.dump();
    EXPECT_EQ(read_text(file), "int main() {}\n");
    EXPECT_EQ(read_text(project / "alias.c"), "int main() {}\n");
    EXPECT_EQ(read_text(planted), "int main() { system(\"evil\"); }\n");
    EXPECT_EQ(read_text(cut_off), "int main() { ret");
}

TEST_F(InterruptedSave, the_recorded_copy_is_offered_and_restored_when_the_user_takes_it) {
    auto kept = sys::keep_safety_copy(file, "int main() { return 1; }\n", scratch / "recovery");
    ASSERT_TRUE(kept) << kept.error().alternate();
    auto outcome = run({"proj", "proj/main.c"}, "activate; wait:4000; dump:" + out.string() +
                                                    "; keys:enter; wait:500; dump:" + out.string() +
                                                    ".after; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto before = dump(out);
    EXPECT_EQ(before["modal_query"], "") << "the prompt is shown: " << before.dump();
    EXPECT_EQ(before["editor"]["text"], "int main() {}\n");
    auto after = dump(fs::path(out.string() + ".after"));
    EXPECT_TRUE(after["modal_query"].is_null()) << after.dump();
    EXPECT_EQ(after["editor"]["text"], "int main() { return 1; }\n");
    EXPECT_EQ(after["editor"]["dirty"], true);
    // Restored as unsaved changes: the file and its other link are as they were until a save.
    EXPECT_EQ(read_text(project / "alias.c"), "int main() {}\n");
    EXPECT_FALSE(fs::exists(kept->path));
    EXPECT_FALSE(fs::exists(kept->record));
}

} // namespace
} // namespace kiv
