/*
 * Checks the ways to read an environment variable and the path of the running program. One table
 * sets unset, empty, UTF-8 and other values against the four env functions, which differ in how
 * they report a value that is not UTF-8.
 */
#include "sys/environment.h"
#include "sys/process.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kiv::sys {
namespace {

// Sets a variable for one test and removes it afterwards.
struct Variable {
    // Only the pointer is kept, so the name must outlive this object, as the string literals below
    // do.
    const char* name;
    Variable(const char* variable, const char* value) : name(variable) { ::setenv(name, value, 1); }
    ~Variable() { ::unsetenv(name); }
};

TEST(Environment, each_form_reads_the_same_variable_its_own_way) {
    Variable empty("KIV_SYS_TEST_EMPTY", "");
    Variable text("KIV_SYS_TEST_TEXT", "grün");
    // In UTF-8 the byte E9 opens a three-byte sequence, so at the end of a text it is invalid.
    Variable bytes("KIV_SYS_TEST_BYTES", "caf\xe9");
    struct Case {
        const char* name;
        bool present;
        std::optional<std::string> var;
        std::optional<std::string> text;
        // An unset variable is no failure: the lookup succeeds and holds nullopt.
        bool lookup_fails;
    } cases[] = {
        {"KIV_SYS_TEST_UNSET", false, std::nullopt, std::nullopt, false},
        {"KIV_SYS_TEST_EMPTY", true, "", "", false},
        {"KIV_SYS_TEST_TEXT", true, "grün", "grün", false},
        // Not UTF-8: the raw value is kept, the text forms refuse it.
        {"KIV_SYS_TEST_BYTES", true, "caf\xe9", std::nullopt, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(env_present(c.name), c.present) << c.name;
        EXPECT_EQ(env_var(c.name), c.var) << c.name;
        EXPECT_EQ(env_text(c.name), c.text) << c.name;
        auto looked = env_lookup(c.name);
        EXPECT_EQ(!looked, c.lookup_fails) << c.name;
        if (looked) {
            EXPECT_EQ(*looked, c.text) << c.name;
        }
    }
}

TEST(Environment, the_executable_path_names_this_program) {
    auto path = executable_path();
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_TRUE(path->is_absolute());
    // This is the name of the test binary, so renaming that binary means changing it here.
    EXPECT_EQ(path->filename(), "environment_tests");
    EXPECT_TRUE(sys::is_regular_file(*path));
}

} // namespace
} // namespace kiv::sys
