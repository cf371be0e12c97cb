#include "git/object_id.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv::git {
namespace {

TEST(ObjectId, only_lower_case_hex_of_a_full_length_is_an_id_and_abbreviations_start_at_four) {
    const std::string sha1(40, 'a'), sha256 = std::string(32, '0') + std::string(32, 'f');
    const struct {
        std::string text;
        bool full, abbreviated;
    } cases[] = {
        {sha1, true, true},
        {sha256, true, true},
        {"0123456789abcdef0123456789abcdef01234567", true, true},
        {std::string(40, 'A'), false, false}, // git writes ids in lower case
        {std::string(64, 'F'), false, false},
        {"0123456789ABCDEF0123456789abcdef01234567", false, false},
        {std::string(39, 'a'), false, true},
        {std::string(41, 'a'), false, true}, // neither hash's length
        {std::string(63, 'a'), false, true},
        {std::string(65, 'a'), false, false},
        {"abcd", false, true},
        {"abc", false, false},
        {"", false, false},
        {"-" + sha1.substr(1), false, false}, // could be read as an option
        {sha1.substr(1) + "g", false, false},
        {sha1.substr(1) + " ", false, false},
        {"HEAD", false, false},
        {"abcd^{commit}", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_object_id(c.text), c.full) << c.text;
        EXPECT_EQ(is_abbreviated_object_id(c.text), c.abbreviated) << c.text;
    }
}

} // namespace
} // namespace kiv::git
