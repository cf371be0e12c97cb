/*
 * Checks how JSON printed by gh becomes records, and the wording and place of the errors when it
 * does not. Text goes through parse_json, which caps nesting, and the resulting value through a
 * reader for one record, a list or pages of comments. A single record fails on its first
 * unreadable field, a pull request listing skips and counts bad entries, and comment pages fail as
 * a whole. Several tests are tables of input and expected message.
 */
#include "requests/records/records.h"

#include <gtest/gtest.h>

namespace kiv::requests::gh {
namespace {

// Runs both steps of reading. TRY returns a parse failure to the caller at once, so a case sees
// syntax errors and field errors through the same Result.
Result<PrSummary> summary(std::string_view text) {
    Json value = TRY(parse_json(text));
    return read_pr_summary(value);
}

TEST(Records, a_summary_with_number_and_title_takes_every_default) {
    auto read = summary(R"({"number": 3, "title": "Fix"})");
    ASSERT_TRUE(read) << read.error().message();
    // Just number and title are set, so the comparison also ties what the reader leaves in the
    // other fields to PrSummary's own initial values.
    PrSummary expected;
    expected.number = 3;
    expected.title = "Fix";
    EXPECT_EQ(*read, expected);
}

TEST(Records, summary_reading_fails_on_missing_mistyped_and_repeated_fields) {
    struct Case {
        std::string_view json;
        std::string_view error; // empty: reads
    };
    // Null counts as a wrong type here, not as an absent field. 18446744073709551615 is the
    // largest 64-bit unsigned number and reads; one more no longer fits and must be refused, not
    // wrapped to 0. Keys the record does not read may hold other shapes and may even be repeated.
    const Case cases[] = {
        {R"({})", "missing field `number`"},
        {R"({"title": "x"})", "missing field `number`"},
        {R"({"number": 1})", "missing field `title`"},
        {R"({"number": 1, "title": "x", "author": null})", "invalid type"},
        {R"({"number": 1, "title": "x", "author": {"name": "n"}})", "missing field `login`"},
        {R"({"number": 1, "title": "x", "author": {"login": "a", "is_bot": true}})", ""},
        {R"({"number": 1, "title": "x", "labels": null})", "invalid type"},
        {R"({"number": 1, "title": "x", "labels": [{"color": "f00"}]})", "missing field `name`"},
        {R"({"number": 1, "title": "x", "statusCheckRollup": null})", "invalid type"},
        {R"({"number": -1, "title": "x"})", "invalid type"},
        {R"({"number": 1.5, "title": "x"})", "invalid type"},
        {R"({"number": 18446744073709551615, "title": "x"})", ""},
        {R"({"number": 18446744073709551616, "title": "x"})", "invalid type"},
        {R"({"number": 1, "title": "x", "isDraft": null})", "invalid type"},
        {R"({"number": 1, "title": "x", "isDraft": "true"})", "invalid type"},
        {R"({"number": 1, "title": "x", "title": "y"})", "duplicate field `title`"},
        {R"({"number": 1, "title": "x", "extra": {"a": [1, {"b": null}]}})", ""},
        // Only a key the record reads may not be given twice.
        {R"({"number": 1, "title": "x", "extra": {"a": 1, "a": [2]}})", ""},
        {R"({"number": 1, "title": "x", "extra": 1, "extra": 2})", ""},
        {R"({"number": 1, "title": "x", "author": {"login": "a", "login": "b"}})",
         "duplicate field `login`"},
        {R"({"number": 1, "title": "x"} trailing)", "parse error"},
    };
    for (const Case& c : cases) {
        auto read = summary(c.json);
        if (c.error.empty()) {
            EXPECT_TRUE(read) << c.json << ": " << read.error().message();
        } else {
            ASSERT_FALSE(read) << c.json;
            // A part of the message is enough here, because the message goes on with the place,
            // which the next test compares in full.
            EXPECT_NE(read.error().message().find(c.error), std::string::npos)
                << c.json << ": " << read.error().message();
        }
    }
}

// A failed read says where reading stopped: after the wrong value, after the second key, at the
// end of the object that lacks a key; an inner record's place is the one named.
TEST(Records, reading_errors_end_with_the_place_where_reading_stopped) {
    struct Case {
        std::string_view json;
        std::string_view error;
    };
    // Lines and columns count from 1, and the column is that of the last character read. In the
    // second case 12345 fills columns 12 to 16 and the repeated key 33 to 39, so the error stands
    // at 39, its closing quote.
    const Case cases[] = {
        {"{\"number\": 1,\n \"title\": 5}",
         "invalid type: integer `5`, expected a string at line 2 column 11"},
        {"{\"number\": 12345, \"title\": \"x\", \"title\": \"y\"}",
         "duplicate field `title` at line 1 column 39"},
        {"{\n  \"title\": \"x\"\n}", "missing field `number` at line 3 column 1"},
        {"{\"number\": 1, \"title\": \"x\",\n \"labels\": [{\"color\": \"f00\"}]}",
         "missing field `name` at line 2 column 28"},
        {"{\"number\": 1, \"title\": \"x\", \"isDraft\": null}",
         "invalid type: null, expected a boolean at line 1 column 43"},
    };
    for (const Case& c : cases) {
        auto read = summary(c.json);
        ASSERT_FALSE(read) << c.json;
        EXPECT_EQ(read.error().message(), c.error) << c.json;
    }
}

// `depth` containers, each opened by `open` and closed by `close`, around `inner`.
std::string nested(std::size_t depth, std::string_view open, std::string_view close,
                   std::string_view inner = "") {
    // Depth 2 with brackets gives [[]]; with {"a": and } around 1 it gives {"a":{"a":1}}. Objects
    // need the inner value, since a key without one is a syntax error.
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += open;
    text += inner;
    for (std::size_t i = 0; i < depth; ++i)
        text += close;
    return text;
}

// A wrong element of an array is placed where that element ends, not where the array does.
TEST(Records, a_wrong_element_of_an_array_is_placed_at_the_element) {
    struct Case {
        std::string_view json;
        std::string_view error;
    };
    // In the first case the label object ends at column 25, the comma and space follow, and the 5
    // stands at 28. Its neighbour b comes later and must not move the place.
    const Case cases[] = {
        {"{\"number\": 1, \"title\": \"x\",\n \"labels\": [{\"name\": \"a\"}, 5, {\"name\": "
         "\"b\"}]}",
         "invalid type: integer `5`, expected struct Label at line 2 column 28"},
        {"{\"number\": 1, \"title\": \"x\",\n \"labels\": [\"a\",\n  {\"name\": \"b\"}]}",
         "invalid type: string \"a\", expected struct Label at line 2 column 15"},
        // An inner record names its own place.
        {"{\"number\": 1, \"title\": \"x\",\n \"labels\": [{\"name\": \"a\"}, {\"name\": 2}]}",
         "invalid type: integer `2`, expected a string at line 2 column 37"},
    };
    for (const Case& c : cases) {
        auto read = summary(c.json);
        ASSERT_FALSE(read) << c.json;
        EXPECT_EQ(read.error().message(), c.error) << c.json;
    }
}

// A gh without --slurp prints the comment pages one after another: each page is read as any
// other answer (repeated keys, nesting, places counted from the start of the whole output).
TEST(Records, comment_pages_in_turn_are_read_as_strictly_as_one_answer) {
    auto read =
        read_review_comment_pages_in_turn("[{\"id\": 1}, {\"id\": 2}]\n[]\n\n[{\"id\": 3}]\n");
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_EQ(read->size(), 3u);
    EXPECT_EQ((*read)[2].id, 3u);
    // Output of nothing but white space holds no page and reads as no comments, not as an error.
    EXPECT_TRUE(read_review_comment_pages_in_turn(" \n")->empty());

    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"[{\"id\": 1}]\n[{\"id\": 2}, 7]", "invalid type: integer `7`, expected struct "
                                            "ReviewComment at line 2 column 13"},
        {"[]\n[{\"id\": 1, \"id\": 2}]", "duplicate field `id` at line 2 column 15"},
        {"[]\n  [{\"id\": \"one\"}]",
         "invalid type: string \"one\", expected u64 at line 2 column 15"},
        {"[]\n{\"id\": 1}", "invalid type: a map, expected a sequence at line 2 column 9"},
        {"[]\n[{\"id\": }]", "parse error: syntax error while parsing value - unexpected '}'; "
                             "expected '[', '{', or a literal at line 2 column 9"},
        {"[]\n" + nested(JSON_DEPTH_LIMIT + 1, "[", "]"), "nested deeper than 128 levels"},
    };
    for (const Case& c : cases) {
        auto failed = read_review_comment_pages_in_turn(c.text);
        ASSERT_FALSE(failed) << c.text.substr(0, 40);
        EXPECT_EQ(failed.error().message(), c.error) << c.text.substr(0, 40);
    }
}

TEST(Records, nesting_is_capped_while_parsing_and_real_depths_pass) {
    struct Case {
        std::string json;
        bool reads;
    };
    // 128 levels read, of arrays or of objects, and 129 do not. The last input is 1048576 opening
    // brackets: the depth message, not a syntax error, shows that parsing stopped at the cap.
    const Case cases[] = {
        {nested(JSON_DEPTH_LIMIT, "[", "]"), true},
        {nested(JSON_DEPTH_LIMIT, "{\"a\":", "}", "1"), true},
        {nested(JSON_DEPTH_LIMIT + 1, "[", "]"), false},
        {nested(60000, "{\"project\":", "}", "1"), false},
        // Unclosed: refused at the cap, before the end is looked for.
        {std::string(1 << 20, '['), false},
    };
    for (const Case& c : cases) {
        auto value = parse_json(c.json);
        EXPECT_EQ(value.has_value(), c.reads) << c.json.substr(0, 40);
        if (!c.reads && !value) {
            EXPECT_EQ(value.error().message(), "nested deeper than 128 levels");
        }
    }
}

TEST(Records, a_listing_skips_and_counts_the_records_it_cannot_read) {
    // Five entries, of which the one with a null author, the one without a number and the bare 7
    // cannot be read: three skipped, with 3 and 1 kept in their order.
    auto value = parse_json(R"([{"number": 3, "title": "a"}, {"number": 2, "title": "b",
        "author": null}, {"title": "no number"}, 7, {"number": 1, "title": "c"}])");
    ASSERT_TRUE(value);
    auto listed = read_pr_list(*value);
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(listed->skipped, 3u);
    ASSERT_EQ(listed->rows.size(), 2u);
    EXPECT_EQ(listed->rows[1].number, 1u);
    EXPECT_FALSE(read_pr_list(Json::object()));
}

TEST(Records, review_comments_take_null_for_absent_optionals_but_not_for_texts) {
    auto value =
        parse_json(R"({"id": 5, "path": "a", "line": null, "side": null, "in_reply_to_id": null})");
    ASSERT_TRUE(value);
    auto comment = read_review_comment(*value);
    ASSERT_TRUE(comment) << comment.error().message();
    EXPECT_EQ(comment->line, std::nullopt);
    EXPECT_EQ(comment->side, std::nullopt);
    EXPECT_EQ(comment->in_reply_to_id, std::nullopt);
    // path is a text field, so null is a wrong type there, while line, side and in_reply_to_id
    // read null as absent.
    EXPECT_FALSE(read_review_comment(*parse_json(R"({"id": 5, "path": null})")));
}

TEST(Records, comment_pages_join_in_page_order) {
    auto value = parse_json(R"([[{"id": 1}, {"id": 2}], [], [{"id": 3}]])");
    ASSERT_TRUE(value);
    auto comments = read_review_comment_pages(*value);
    ASSERT_TRUE(comments);
    ASSERT_EQ(comments->size(), 3u);
    EXPECT_EQ((*comments)[2].id, 3u);
    // The outer array holds pages, so a flat list of comments is refused: its first element is an
    // object where a page is expected.
    EXPECT_FALSE(read_review_comment_pages(*parse_json(R"([{"id": 1}])")));
}

TEST(Records, a_status_context_keeps_check_run_fields_empty) {
    auto value = parse_json(
        R"({"__typename": "StatusContext", "context": "ci", "state": "ERROR", "targetUrl": "t"})");
    ASSERT_TRUE(value);
    auto check = read_status_check(*value);
    ASSERT_TRUE(check);
    // The values go by position, so a new field in the middle of StatusCheck shifts them. The
    // context, state and target URL land in the second, third and last; the rest stay empty.
    EXPECT_EQ(*check, (StatusCheck{"", "ci", "ERROR", "", "", "", "t"}));
}

} // namespace
} // namespace kiv::requests::gh
