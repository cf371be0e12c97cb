/*
 * Checks how a file on disk becomes a text buffer, and how the loading placeholder names itself
 * and cancels its read. Most cases write a file into a scratch directory, pass its path to
 * load_document and inspect the outcome, which is an error or a variant of buffer, size question
 * and cancellation. Sliced loads are compared with a one-thread load of the same bytes, so both
 * ways of decoding must agree on text, line-ending flag and message. The preload cases depend on
 * order: preload_documents comes first, and a later load or take must use its result or notice
 * that the file has changed.
 */
#include "workspace/services/loading.h"

#include "support/git_repo.h"
#include "workspace/loading_driver.h"

#include "gui/test_app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace kiv::workspace;
using kiv::test::LoadingFileDriver;
namespace fs = std::filesystem;

// Leaves allow_large false by default, so an oversized file is answered with a question instead of
// being read.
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
    // The text keeps bare LF line ends. That the file had CR LF survives in had_crlf alone.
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
    // The two letters take bytes 0 and 1, so the bad byte is at offset 2.
    EXPECT_NE(buffer.read_only_reason->find("offset 2"), std::string::npos);
}

TEST(LoadDocument, AFileReadInManyPiecesDecodesAsAWhole) {
    // Far larger than one read, with a character, a CR LF pair and a bad byte across read ends.
    std::string bytes(1'000'000, 'x');
    const std::size_t read_size = 256 * 1024;
    // Each replacement swaps two bytes for two, so the length stays 1,000,000 and later offsets do
    // not move. Starting at read_size - 1 puts the first byte at the end of one piece and the
    // second at the start of the next.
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
    // The two-byte character keeps its length, the CR LF loses one byte, and U+FFFD takes three
    // bytes in place of two. The changes cancel out at 1,000,000.
    EXPECT_EQ(buffer.len(), bytes.size() - 1 + 1); // one CR dropped, one U+FFFD for two bytes
    ASSERT_TRUE(buffer.read_only_reason);
    // The offset counts bytes of the file, here 786431. Counted in the decoded text it would be
    // one less, because a CR was dropped before it.
    EXPECT_NE(buffer.read_only_reason->find("offset " + std::to_string(3 * read_size - 1)),
              std::string::npos);
}

// What a load of `bytes` gives: the text, the line-ending flag and the read-only message.
struct Loaded {
    std::string text;
    bool had_crlf = false;
    std::optional<std::string> read_only_reason;
    // Lets a sliced load be compared with the reference in one EXPECT_EQ, covering all three
    // fields.
    bool operator==(const Loaded&) const = default;
};

// A function that returns a value cannot use ASSERT, so a failed load is reported by EXPECT and
// then answered with an empty Loaded.
Loaded load_as(const fs::path& path, const SliceOptions& slices) {
    auto r = load_document(LoadRequest{path}, slices);
    EXPECT_TRUE(r) << r.error().alternate();
    if (!r)
        return {};
    auto& buffer = std::get<kiv::text::Buffer>(*r);
    EXPECT_TRUE(buffer.text.check_invariant().has_value());
    // A buffer fresh from disk must count as unmodified, so its saved text has to equal its text.
    EXPECT_TRUE(buffer.saved_text.equals(buffer.text));
    return {buffer.text.to_string(), buffer.had_crlf, buffer.read_only_reason};
}

// The reference the sliced loads are measured against.
constexpr SliceOptions one_piece{.threads = 1};

TEST(LoadDocument, SlicesDecodeToWhatOnePieceGives) {
    // Slices of 8 bytes put a boundary at 8, 16, ...: each case puts one across a character, a
    // CR LF pair or a bad sequence there, after a run long enough for the boundary to be tried.
    const std::string pad(100, 'a');
    struct Case {
        const char* name;
        std::string bytes;
    };
    // A prefix of 103 bytes puts the first byte of a pair at 103 and the second at 104, which is
    // 13 * 8. With 101 bytes a four-byte character fills 101 to 104, so the same boundary falls
    // before its last byte.
    const Case cases[] = {
        {"two-byte character", pad.substr(0, 103) + "\xC3\xA9" + pad},
        {"four-byte character", pad.substr(0, 101) + "\xF0\x9F\x98\x80" + pad},
        {"CR LF pair", pad.substr(0, 103) + "\r\n" + pad},
        {"CR CR LF", pad.substr(0, 103) + "\r\r\n" + pad},
        {"lone CR", pad.substr(0, 103) + "\r" + pad},
        {"cut sequence", pad.substr(0, 103) + "\xE2\x82" + pad},
        {"stray continuation bytes", pad.substr(0, 102) + "\x80\x80\x80\x80\x80" + pad},
        {"a run of CRs past the search", pad + std::string(200, '\r') + "\n" + pad},
        {"a run of continuation bytes", pad + std::string(200, '\x80') + pad},
    };
    kiv::test::Scratch s;
    for (const Case& c : cases) {
        fs::path p = s.path() / "f.txt";
        kiv::test::write_file(p, c.bytes);
        Loaded expected = load_as(p, one_piece);
        EXPECT_EQ(expected.text, kiv::text::Buffer(c.bytes).text.to_string()) << c.name;
        // Sizes 7 and 9 move the boundaries off the multiples of 8, so the pieces also end before
        // or after the sequence. The zero min_bytes lets files this small be sliced at all.
        for (std::uint64_t size : {7u, 8u, 9u})
            EXPECT_EQ(load_as(p, {.min_bytes = 0, .slice_bytes = size, .threads = 3}), expected)
                << c.name << ", slices of " << size;
        // The slices were decoded apart: each of them ends a chunk of the rope.
        auto sliced = load_document(LoadRequest{p}, {.min_bytes = 0, .slice_bytes = 8});
        ASSERT_TRUE(sliced);
        std::size_t chunks = 0;
        for (auto c = std::get<kiv::text::Buffer>(*sliced).text.chunks(); c.valid(); c.next())
            ++chunks;
        // The two-byte case is 205 bytes, about 26 slices of 8. The low bound of 5 leaves room for
        // slices that are joined or moved, yet still fails if the file was decoded whole.
        EXPECT_GT(chunks, 5u) << c.name;
    }
}

TEST(LoadDocument, SlicesOfRandomTextDecodeToWhatOnePieceGives) {
    // Characters, line ends and bad bytes in random order, cut at every slice size up to 40.
    const char* atoms[] = {
        "a",    "\n",   "\r",   "\r\n",        "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
        "\xFF", "\xC3", "\x80", "\xED\xA0\x80"};
    // The fixed seed gives the same rounds on each run, so a reported round number can be
    // reproduced.
    std::mt19937 rng(11);
    kiv::test::Scratch s;
    fs::path p = s.path() / "r.txt";
    for (int round = 0; round < 40; ++round) {
        std::string bytes;
        const std::size_t length = 200 + rng() % 3000;
        while (bytes.size() < length)
            bytes += atoms[rng() % std::size(atoms)];
        kiv::test::write_file(p, bytes);
        Loaded expected = load_as(p, one_piece);
        const std::uint64_t size = 1 + rng() % 40;
        EXPECT_EQ(load_as(p, {.min_bytes = 0, .slice_bytes = size, .threads = 4}), expected)
            << "round " << round << ", slices of " << size;
    }
}

TEST(LoadDocument, APreloadedFileLoadsAsTheRequestNamesIt) {
    // Preloaded through one name, opened through another: the buffer and its message name the
    // path of the request.
    kiv::test::Scratch s;
    fs::path file = s.path() / "real.txt";
    fs::path link = s.path() / "link.txt";
    kiv::test::write_file(file, "ok\xff\r\n");
    fs::create_symlink(file, link);
    preload_documents({file});
    auto r = load_document(LoadRequest{link});
    ASSERT_TRUE(r) << r.error().alternate();
    auto& buffer = std::get<kiv::text::Buffer>(*r);
    EXPECT_EQ(buffer.text.to_string(), "ok\xEF\xBF\xBD\n");
    EXPECT_TRUE(buffer.had_crlf);
    EXPECT_EQ(buffer.path, link);
    ASSERT_TRUE(buffer.read_only_reason);
    // The preload ran under the name real.txt, so a message stored with its result would name the
    // wrong file.
    EXPECT_TRUE(buffer.read_only_reason->starts_with("link.txt is not valid UTF-8"))
        << *buffer.read_only_reason;
}

TEST(LoadDocument, AFinishedPreloadIsTakenWithoutWaitingOnce) {
    kiv::test::Scratch s;
    fs::path file = s.path() / "a.txt";
    kiv::test::write_file(file, "one\r\ntwo\n");
    preload_documents({file});
    // Nothing is taken while the read runs; poll until it has finished.
    std::optional<FinishedPreload> ready;
    // At most 1000 tries with 10 ms between them, so a preload that does not finish fails the test
    // after about ten seconds instead of hanging it.
    for (int i = 0; i < 1000 && !ready; ++i) {
        ready = take_finished_preload(LoadRequest{file});
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(ready);
    auto& buffer = std::get<kiv::text::Buffer>(ready->outcome);
    EXPECT_EQ(buffer.text.to_string(), "one\ntwo\n");
    EXPECT_TRUE(buffer.had_crlf);
    EXPECT_EQ(buffer.path, file);
    EXPECT_FALSE(ready->left_copy);
    // Taking the preload removes it, so a second take finds nothing.
    EXPECT_FALSE(take_finished_preload(LoadRequest{file}));
    // The next load reads the file itself.
    kiv::test::write_file(file, "three\n");
    auto r = load_document(LoadRequest{file});
    ASSERT_TRUE(r) << r.error().alternate();
    EXPECT_EQ(std::get<kiv::text::Buffer>(*r).text.to_string(), "three\n");
}

TEST(LoadDocument, AFileChangedAfterItsPreloadIsReadAgain) {
    kiv::test::Scratch s;
    fs::path p = s.path() / "a.txt";
    kiv::test::write_file(p, "before\n");
    preload_documents({p});
    // Whether or not the preload has finished by now, the load must give what the file holds.
    kiv::test::write_file(p, "after!\n");
    auto r = load_document(LoadRequest{p});
    ASSERT_TRUE(r) << r.error().alternate();
    EXPECT_EQ(std::get<kiv::text::Buffer>(*r).text.to_string(), "after!\n");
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
    // One byte over the limit disappears in the rounding to one decimal, so the question shows
    // 256.0 MB.
    EXPECT_EQ(large_file_question(p, big->size), "huge.log is 256.0 MB. Open it anyway?");
}

TEST(LoadDocument, ACancelledLoadProducesNothing) {
    kiv::test::Scratch s;
    fs::path p = s.path() / "a.txt";
    kiv::test::write_file(p, "x");
    LoadRequest r;
    r.path = p;
    // The flag is set before the load begins. A cancelled load is a value of the outcome and not
    // an error, so the result still tests true.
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
    // There are two layers to check before the text: whether the task has finished, and whether
    // the load succeeded.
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
    // A root path has no file name and gives an empty title. For the last path the standard
    // library reports ".." as the file name, and the title is empty there too.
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
        // The shared pointer is copied out of the placeholder, so the flag can still be read after
        // the placeholder is gone.
        flag = LoadingFileDriver::cancelled(p.read(t.app()));
        EXPECT_FALSE(flag->load());
    }
    t.run_until_parked();
    EXPECT_TRUE(flag->load());
}

} // namespace
