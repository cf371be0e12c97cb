// Messages of the shapes a tool, a server or a file can hand a view (one line of 1 MB, 100,000
// short lines), and the check that a view shows one bounded line of them.
#pragma once

#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kiv::test {

struct OutsideMessage {
    std::string shape;
    std::string text;
};

// Each message starts with `lead` and ends with "the end".
inline std::vector<OutsideMessage> outside_messages(std::string_view lead) {
    std::string one_line(lead);
    one_line.append(std::size_t{1} << 20, 'x');
    one_line += " the end";
    std::string lines(lead);
    for (int i = 0; i < 100'000; ++i)
        lines += "line " + std::to_string(i) + "\n";
    lines += "the end\n";
    return {{"one line of 1 MB", std::move(one_line)}, {"100,000 lines", std::move(lines)}};
}

// `shown` is one line of at most SHOWN_LINE_LIMIT bytes that keeps the start after `lead`.
inline void expect_one_bounded_line(std::string_view shown, std::string_view lead) {
    EXPECT_LE(shown.size(), text::utf8::SHOWN_LINE_LIMIT) << shown.substr(0, 200);
    EXPECT_EQ(shown.find('\n'), std::string_view::npos) << shown.substr(0, 200);
    EXPECT_NE(shown.find(lead), std::string_view::npos) << shown.substr(0, 200);
}

} // namespace kiv::test
