#include "workspace/loading.h"

#include "support/git_repo.h"

#include "gui/test_app.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace kiv::workspace;
namespace fs = std::filesystem;

kiv::Result<LoadOutcome> load(const fs::path& path, bool allow_large = false) {
    LoadRequest r;
    r.path = path;
    r.allow_large = allow_large;
    return load_document(r);
}

TEST(LoadDocument, ReadsARegularFile) {
    kiv::test::Scratch s;
    fs::path p = s.path() / "a.txt";
    kiv::test::write_file(p, "one\r\ntwo\r\n");
    auto r = load(p);
    ASSERT_TRUE(r) << r.error().alternate();
    auto* buffer = std::get_if<kiv::text::Buffer>(&*r);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->text.to_string(), "one\ntwo\n");
    EXPECT_TRUE(buffer->had_crlf);
    EXPECT_EQ(buffer->path, p);
    EXPECT_FALSE(buffer->read_only_reason);
}

TEST(LoadDocument, InvalidUtf8LoadsReadOnly) {
    kiv::test::Scratch s;
    fs::path p = s.path() / "bin.dat";
    kiv::test::write_file(p, "ok\xff\n");
    auto r = load(p);
    ASSERT_TRUE(r);
    auto& buffer = std::get<kiv::text::Buffer>(*r);
    ASSERT_TRUE(buffer.read_only_reason);
    EXPECT_NE(buffer.read_only_reason->find("offset 2"), std::string::npos);
}

TEST(LoadDocument, AFileReadInManyPiecesDecodesAsAWhole) {
    // Far larger than one read, with a character, a CR LF pair and a bad byte across read ends.
    std::string bytes(1'000'000, 'x');
    const std::size_t read_size = 256 * 1024;
    bytes.replace(read_size - 1, 2, "\xC3\xA9");
    bytes.replace(2 * read_size - 1, 2, "\r\n");
    bytes.replace(3 * read_size - 1, 2, "\xE2\x82");
    kiv::test::Scratch s;
    fs::path p = s.path() / "big.txt";
    kiv::test::write_file(p, bytes);
    auto r = load(p);
    ASSERT_TRUE(r) << r.error().alternate();
    auto& buffer = std::get<kiv::text::Buffer>(*r);
    EXPECT_TRUE(buffer.text.equals(kiv::text::Buffer(bytes).text));
    EXPECT_TRUE(buffer.text.check_invariant().has_value());
    EXPECT_TRUE(buffer.had_crlf);
    EXPECT_EQ(buffer.line_count(), 2u);
    EXPECT_EQ(buffer.len(), bytes.size() - 1 + 1); // one CR dropped, one U+FFFD for two bytes
    ASSERT_TRUE(buffer.read_only_reason);
    EXPECT_NE(buffer.read_only_reason->find("offset " + std::to_string(3 * read_size - 1)),
              std::string::npos);
}

TEST(LoadDocument, OnlyRegularFilesAreRead) {
    kiv::test::Scratch s;
    fs::path fifo = s.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Neither a FIFO without a writer (which would block) nor an endless device (which would
    // exhaust memory) nor a directory is read.
    for (const fs::path& p : {fifo, fs::path("/dev/zero"), s.path()}) {
        auto r = load(p);
        ASSERT_FALSE(r) << p;
        EXPECT_NE(r.error().alternate().find("is not a regular file"), std::string::npos)
            << r.error().alternate();
    }
    auto missing = load(s.path() / "missing.txt");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().alternate().find("missing.txt"), std::string::npos);
}

TEST(LoadDocument, AVeryLargeFileAsksFirst) {
    kiv::test::Scratch s;
    fs::path p = s.path() / "huge.log";
    int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(LARGE_FILE_BYTES + 1)), 0); // sparse
    ::close(fd);
    auto r = load(p);
    ASSERT_TRUE(r);
    auto* big = std::get_if<TooLarge>(&*r);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->size, LARGE_FILE_BYTES + 1);
    EXPECT_EQ(large_file_question(p, big->size), "huge.log is 256.0 MB. Open it anyway?");
}

TEST(LoadDocument, ACancelledLoadProducesNothing) {
    kiv::test::Scratch s;
    fs::path p = s.path() / "a.txt";
    kiv::test::write_file(p, "x");
    LoadRequest r;
    r.path = p;
    r.cancelled->store(true);
    auto out = load_document(r);
    ASSERT_TRUE(out);
    EXPECT_TRUE(std::holds_alternative<LoadCancelled>(*out));
}

TEST(LoadDocument, RunsOnTheBackgroundExecutor) {
    kiv::test::Scratch s;
    fs::path p = s.path() / "a.txt";
    kiv::test::write_file(p, "hello\n");
    gui::TestApp t;
    auto task = start_load(t.app(), LoadRequest{p});
    EXPECT_FALSE(task.try_take()) << "nothing is read on the calling thread";
    t.run_until_parked();
    auto done = task.try_take();
    ASSERT_TRUE(done);
    ASSERT_TRUE(*done);
    EXPECT_EQ(std::get<kiv::text::Buffer>(**done).text.to_string(), "hello\n");
}

} // namespace

namespace {

TEST(LoadingPlaceholder, TitleIsTheFileNameWithInvalidUtf8Replaced) {
    gui::TestApp t;
    struct Case {
        fs::path path;
        std::string title;
    };
    const Case cases[] = {
        {"/tmp/notes.md", "notes.md"},
        {"/tmp/bad\xff.txt", "bad\uFFFD.txt"},
        {"/", ""},
        {"/tmp/..", ""},
    };
    for (const auto& c : cases) {
        auto p = LoadingFile::create(t.app(), c.path, OpenTarget{}, std::nullopt);
        EXPECT_EQ(p.read(t.app()).title(), c.title) << c.path;
    }
}

TEST(LoadingPlaceholder, DroppingItSetsTheSharedCancelFlag) {
    gui::TestApp t;
    std::shared_ptr<std::atomic<bool>> flag;
    {
        auto p = LoadingFile::create(t.app(), "/tmp/a.txt", OpenTarget{}, std::nullopt);
        flag = p.read(t.app()).cancelled;
        EXPECT_FALSE(flag->load());
    }
    t.run_until_parked();
    EXPECT_TRUE(flag->load());
}

} // namespace
