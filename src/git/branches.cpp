/*
 * Lists branches by running git for-each-ref with a tab-separated format and turning each row into
 * a Branch. The format and the parser must agree on the order of the five fields: name, HEAD mark,
 * upstream, date, subject. Parsing is separate from running git, so it works on text alone.
 */
#include "git/branches.h"

#include "base/strings.h"
#include "git/run.h"

namespace kiv::git {

std::vector<std::string> branch_listing_args() {
    return {"for-each-ref", "--sort=-committerdate",
            "--format=%(refname:short)\t%(HEAD)\t%(upstream:short)\t%(committerdate:relative)\t%("
            "subject)",
            "refs/heads", "refs/remotes"};
}

std::vector<Branch> parse_branches(std::string_view output) {
    std::vector<Branch> branches;
    for (std::string_view line : split_lines(output, LineEnds::drop_cr_lf)) {
        // Empty fields are kept so that later ones stay in place: a branch without an upstream
        // reads "main", "*", "", "2 days ago", "Fix", and its date is still fields[3].
        std::vector<std::string_view> fields = split_fields(line, '\t', EmptyFields::keep);
        // A row without a name could only switch to nothing.
        if (fields.size() < 2 || fields[0].empty())
            continue;
        Branch branch;
        branch.name = fields[0];
        if (branch.name.size() >= 5 && branch.name.ends_with("/HEAD"))
            continue;
        branch.remote = branch.name.starts_with("origin/") || branch.name.starts_with("upstream/");
        branch.head = fields[1] == "*";
        if (fields.size() >= 3 && !fields[2].empty())
            branch.upstream = std::string(fields[2]);
        if (fields.size() >= 4)
            branch.detail = std::string(fields[3]) + " \xC2\xB7 " +
                            (fields.size() >= 5 ? std::string(fields[4]) : std::string());
        branches.push_back(std::move(branch));
    }
    return branches;
}

Result<std::vector<Branch>> list_branches(const std::filesystem::path& repo) {
    std::string output = TRY(run(repo, branch_listing_args()));
    return parse_branches(output);
}

} // namespace kiv::git
