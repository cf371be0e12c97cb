/*
 * Checks the keys that recovery data is filed under. A path gives a fixed hash, while a missing
 * path and an owner give the process id and a running counter.
 */
#include "recovery/recovery_keys.h"

#include "base/hash.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace kiv::recovery {
namespace {

TEST(RecoveryKeys, PathKeysAreStableFnvHashes) {
    std::string key = key_for(std::filesystem::path("/tmp/a.txt"));
    EXPECT_EQ(key.size(), 16u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(key, key_for(std::filesystem::path("/tmp/a.txt")));
    EXPECT_NE(key, key_for(std::filesystem::path("/tmp/b.txt")));
    // Invalid UTF-8 hashes as U+FFFD.
    EXPECT_EQ(key_for(std::filesystem::path("/tmp/caf\xE9")),
              key_for(std::filesystem::path("/tmp/caf\xEF\xBF\xBD")));
    char small[17];
    // The 16 digits are padded with zeros, and the 17th byte is for the terminator.
    std::snprintf(small, sizeof small, "%016llx", static_cast<unsigned long long>(fnv1a("a")));
    EXPECT_EQ(key_for(std::filesystem::path("a")), small);
}

TEST(RecoveryKeys, UntitledKeysAndOwnersCount) {
    std::string pid = std::to_string(::getpid());
    // The counter holds the number the next key will take, so it is read first.
    std::uint64_t next = UNTITLED.load();
    EXPECT_EQ(key_for(std::nullopt), "untitled-" + pid + "-" + std::to_string(next));
    EXPECT_EQ(key_for(std::nullopt), "untitled-" + pid + "-" + std::to_string(next + 1));
    const std::string& process = owner_process();
    EXPECT_EQ(process.rfind(pid + "-", 0), 0u);
    EXPECT_EQ(process.substr(pid.size() + 1).find_first_not_of("0123456789abcdef"),
              std::string::npos);
    // Unlike path keys, this hexadecimal part is not padded, so it must not start with a zero.
    EXPECT_NE(process[pid.size() + 1], '0');
    std::uint64_t owner = OWNERS.load();
    EXPECT_EQ(new_owner(), process + "-" + std::to_string(owner));
    EXPECT_EQ(new_owner(), process + "-" + std::to_string(owner + 1));
}

} // namespace
} // namespace kiv::recovery
