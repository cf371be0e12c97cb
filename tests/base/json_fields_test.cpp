/*
 * Pins the values, defaults and error texts of two ways to read JSON objects. The keyed readers
 * fetch one key each and return a value or an error that names the key. The Fields chain reads
 * several keys into variables, remembers the first fault and hands it out through status(). A
 * wrong type is worded differently by the two: the keyed readers give the key, the chain gives the
 * value it found.
 */
#include "base/json_fields.h"

#include <gtest/gtest.h>

namespace kiv::json_fields {
namespace {

using Json = nlohmann::json;

TEST(JsonFields, type_errors_name_the_value_found) {
    // Scalars are quoted in the message, while a sequence or a map is named by its kind alone, so
    // a large value cannot swell the text.
    const struct {
        const char* json;
        std::string_view want;
    } cases[] = {
        {"null", "invalid type: null, expected a string"},
        {"true", "invalid type: boolean `true`, expected a string"},
        {"-3", "invalid type: integer `-3`, expected a string"},
        {"7", "invalid type: integer `7`, expected a string"},
        {"1.5", "invalid type: floating point `1.5`, expected a string"},
        {R"("x")", "invalid type: string \"x\", expected a string"},
        {"[]", "invalid type: a sequence, expected a string"},
        {"{}", "invalid type: a map, expected a string"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(type_error(Json::parse(c.json), "a string").error().message(), c.want);
}

TEST(JsonFields, keyed_readers_name_the_key) {
    // Every key holds a different JSON type, so this one object serves both the good reads and the
    // wrong-type cases.
    const Json object = Json::parse(R"({"s": "text", "n": 5, "b": true, "a": [1]})");
    EXPECT_EQ(*string_at(object, "s"), "text");
    EXPECT_EQ(string_at(object, "n").error().message(), "invalid type for `n`: expected a string");
    EXPECT_EQ(string_at(object, "gone").error().message(), "missing field `gone`");
    // An absent optional key is a success with an empty string. A key that is there with the wrong
    // type is still an error, as the next check shows.
    EXPECT_EQ(*optional_string_at(object, "gone"), "");
    EXPECT_EQ(optional_string_at(object, "b").error().message(),
              "invalid type for `b`: expected a string");
    // The first dereference opens the result and the second follows what it holds to the array.
    EXPECT_EQ(**array_at(object, "a"), Json::array({1}));
    EXPECT_EQ(array_at(object, "s").error().message(), "invalid type for `s`: expected an array");
    EXPECT_TRUE(*optional_bool_at(object, "b"));
    EXPECT_FALSE(*optional_bool_at(object, "gone"));
    // The third argument is the value for an absent key; left out, it is false.
    EXPECT_TRUE(*optional_bool_at(object, "gone", true));
    EXPECT_EQ(optional_bool_at(object, "s").error().message(),
              "invalid type for `s`: expected a boolean");
    // Keys are tried in the order given: "x" and "y" are both absent, and "x" is reported.
    EXPECT_EQ(first_missing(object, {"s", "x", "y"}), "x");
    EXPECT_EQ(first_missing(object, {"s", "a"}), std::nullopt);
}

TEST(JsonFields, keyed_readers_work_on_ordered_objects_too) {
    // ordered_json is a different type from Json, so the readers must not be tied to one of them.
    // The key "a" is present and false, which has to win over the default of true.
    const auto object = nlohmann::ordered_json::parse(R"({"z": "1", "a": false})");
    EXPECT_EQ(*string_at(object, "z"), "1");
    EXPECT_FALSE(*optional_bool_at(object, "a", true));
}

// Holds one member for each shape the chain must fill: a plain string, a number, an optional, and
// a list whose elements are themselves optional.
struct Record {
    std::string name;
    std::uint64_t count = 0;
    std::optional<bool> flag;
    std::vector<std::optional<std::string>> tags;
};

TEST(JsonFields, fields_read_in_order_and_stop_at_the_first_fault) {
    // The case with a bad flag has no count, yet the error is about the flag: an absent opt field
    // is no fault, while an absent req field is one.
    const struct {
        const char* json;
        std::string_view error; // empty: read
    } cases[] = {
        {R"({"name": "a", "count": 2, "flag": null, "tags": ["x", null]})", ""},
        {R"({"count": 2})", "missing field `name`"},
        {R"({"name": "a", "count": -1})", "invalid type: integer `-1`, expected u64"},
        {R"({"name": 1, "count": -1})", "invalid type: integer `1`, expected a string"},
        {R"({"name": "a", "flag": "yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"name": "a", "tags": {}})", "invalid type: a map, expected a sequence"},
        {R"({"name": "a", "tags": [2]})", "invalid type: integer `2`, expected a string"},
    };
    for (const auto& c : cases) {
        Record r;
        // The order of these calls decides which fault is reported. With name 1 and count -1 both
        // are wrong, and the message is about name because it is read first.
        Status status = Fields<Json>(Json::parse(c.json))
                            .req("name", r.name)
                            .opt("count", r.count)
                            .opt("flag", r.flag)
                            .opt("tags", r.tags)
                            .status();
        if (c.error.empty()) {
            ASSERT_TRUE(status) << c.json;
            EXPECT_EQ(r.name, "a");
            EXPECT_EQ(r.count, 2u);
            EXPECT_EQ(r.flag, std::nullopt);
            // A JSON null becomes nullopt inside the list too and keeps its place there.
            EXPECT_EQ(r.tags, (std::vector<std::optional<std::string>>{"x", std::nullopt}));
        } else {
            ASSERT_FALSE(status) << c.json;
            EXPECT_EQ(status.error().message(), c.error) << c.json;
        }
    }
}

} // namespace
} // namespace kiv::json_fields
