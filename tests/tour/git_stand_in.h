// git on a tour's PATH as a stand-in that holds the runs of one subcommand for a while and then
// fails them, so that a view shows its loading state and then its error; every other run is the
// real git. With `armed`, only once that file exists: the window can find its repository first.
#pragma once

#include "support/git_repo.h"
#include "support/process.h"

#include <filesystem>
#include <string>

namespace kiv::testing {

inline void slow_failing_git(Env& env, const std::filesystem::path& scratch,
                             const std::string& subcommand, const std::string& message,
                             const std::filesystem::path& armed = {}) {
    const auto bin = scratch / "bin";
    std::filesystem::create_directories(bin);
    const std::string when = armed.empty() ? "" : "[ -e '" + armed.string() + "' ] && ";
    test::write_script(bin / "git", "case \" $* \" in\n  *' " + subcommand + " '*) " + when +
                                        "{ sleep 3; echo '" + message +
                                        "' >&2; exit 128; } ;;\nesac\nexec /usr/bin/git \"$@\"\n");
    env["PATH"] = bin.string() + ":/usr/bin:/bin";
}

} // namespace kiv::testing
