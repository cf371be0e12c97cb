// A stand-in for gh or glab: each run records its arguments and standard input and answers with
// the next recorded response (standard output and exit code).
#pragma once

#include "requests/records/tool.h"
#include "support/git_repo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv::test {

class StubTool {
public:
    struct Call {
        std::vector<std::string> args;
        std::string input;
    };

    StubTool(const fs::path& dir, const std::string& name,
             const requests::tool::Description& description = requests::tool::GH)
        : dir_(dir / (name + "-calls")) {
        fs::create_directories(dir_);
        path_ = dir / name;
        // The response files are numbered by call; a missing one answers with nothing.
        write_script(path_, "d='" + dir_.string() +
                                "'\n"
                                "n=$(cat \"$d/count\" 2>/dev/null || echo 0)\n"
                                "n=$((n + 1))\n"
                                "echo $n > \"$d/count\"\n"
                                "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$d/$n.args\"\n"
                                "cat > \"$d/$n.in\"\n"
                                "[ -f \"$d/$n.sleep\" ] && sleep \"$(cat \"$d/$n.sleep\")\"\n"
                                "[ -f \"$d/$n.out\" ] && cat \"$d/$n.out\"\n"
                                "[ -f \"$d/$n.err\" ] && cat \"$d/$n.err\" >&2\n"
                                "exit $(cat \"$d/$n.code\" 2>/dev/null || echo 0)\n");
        tool_.path = path_.string();
        tool_.description = &description;
    }

    // Queues the answer of the next unanswered run.
    StubTool& answer(std::string_view out, int code = 0, std::string_view err = "") {
        ++queued_;
        std::string n = std::to_string(queued_);
        write_file(dir_ / (n + ".out"), out);
        if (code != 0)
            write_file(dir_ / (n + ".code"), std::to_string(code));
        if (!err.empty())
            write_file(dir_ / (n + ".err"), err);
        return *this;
    }
    StubTool& hang(int seconds) {
        ++queued_;
        write_file(dir_ / (std::to_string(queued_) + ".sleep"), std::to_string(seconds));
        return *this;
    }

    std::vector<Call> calls() const {
        std::vector<Call> out;
        for (int n = 1; fs::exists(dir_ / (std::to_string(n) + ".args")); ++n) {
            Call call;
            std::string raw = read_file(dir_ / (std::to_string(n) + ".args"));
            for (std::size_t start = 0; start < raw.size();) {
                std::size_t end = raw.find('\0', start);
                call.args.push_back(raw.substr(start, end - start));
                start = end + 1;
            }
            call.input = read_file(dir_ / (std::to_string(n) + ".in"));
            out.push_back(std::move(call));
        }
        return out;
    }

    const requests::tool::Tool& tool() const { return tool_; }
    requests::tool::Tool& tool() { return tool_; }

private:
    fs::path dir_;
    fs::path path_;
    requests::tool::Tool tool_;
    int queued_ = 0;
};

// The value of a result, or a failed expectation naming its error.
template <class T> T value_of(Result<T> result) {
    if (!result) {
        ADD_FAILURE() << result.error().alternate();
        return T{};
    }
    return std::move(*result);
}

} // namespace kiv::test
