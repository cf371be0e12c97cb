#include "project/walk.h"

#include "base/strings.h"
#include "project/ignore.h"
#include "sys/environment.h"
#include "sys/files.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace kiv::workspace::project {
namespace {

// Ignore and configuration files larger than this are taken as broken and skipped.
constexpr std::size_t MAX_RULES_FILE = 16u << 20;

std::optional<std::string> read_small_file(const std::string& path) {
    auto content = sys::read_file_at(AT_FDCWD, path.c_str(), MAX_RULES_FILE);
    if (!content)
        return std::nullopt;
    return std::move(*content);
}

std::string join(const std::string& dir, std::string_view name) {
    std::string out = dir;
    if (out.empty() || out.back() != '/')
        out.push_back('/');
    out.append(name);
    return out;
}

std::string parent_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

// A path read from a git file or setting: absolute, "~/"-relative, or relative to `base`.
std::string resolve_against(const std::string& base, const std::string& value) {
    if (value.starts_with('/'))
        return value;
    if (value.starts_with("~/"))
        return join(sys::env_var("HOME").value_or(""), value.substr(2));
    return join(base, value);
}

// The value of one configuration line after its '=' : quotes, escapes and trailing comments as
// git reads them.
std::string config_value(std::string_view rest) {
    std::string value;
    bool quoted = false;
    std::size_t kept = 0; // length without trailing blanks outside quotes
    for (std::size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if (!quoted && (c == '#' || c == ';'))
            break;
        if (c == '"') {
            quoted = !quoted;
            kept = value.size();
            continue;
        }
        if (c == '\\' && i + 1 < rest.size()) {
            char next = rest[++i];
            value.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : next);
            kept = value.size();
            continue;
        }
        if (!quoted && value.empty() && (c == ' ' || c == '\t'))
            continue;
        value.push_back(c);
        if (quoted || (c != ' ' && c != '\t'))
            kept = value.size();
    }
    value.resize(kept);
    return value;
}

// The last core.excludesFile of one configuration file's text.
std::optional<std::string> excludes_setting(std::string_view content) {
    std::optional<std::string> found;
    bool in_core = false;
    while (!content.empty()) {
        std::size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
        std::size_t i = line.find_first_not_of(" \t\r");
        if (i == std::string_view::npos)
            continue;
        if (line[i] == '[') {
            std::size_t close = line.find(']', i);
            if (close == std::string_view::npos)
                continue;
            std::string section(trim(line.substr(i + 1, close - i - 1)));
            for (char& c : section)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            in_core = section == "core";
            i = line.find_first_not_of(" \t\r", close + 1);
            if (i == std::string_view::npos)
                continue;
        }
        if (!in_core || line[i] == '#' || line[i] == ';')
            continue;
        std::size_t key_end = i;
        while (key_end < line.size() &&
               (std::isalnum(static_cast<unsigned char>(line[key_end])) || line[key_end] == '-'))
            ++key_end;
        std::string key(line.substr(i, key_end - i));
        for (char& c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t equals = line.find_first_not_of(" \t", key_end);
        if (key != "excludesfile" || equals == std::string_view::npos || line[equals] != '=')
            continue;
        std::string_view rest = line.substr(equals + 1);
        if (rest.ends_with('\r'))
            rest.remove_suffix(1);
        found = config_value(rest);
    }
    return found;
}

// The repository that holds a folder: its top and its common git directory.
struct Repository {
    std::string top;
    std::string common_dir;
};

std::optional<Repository> find_repository(const std::string& root) {
    for (std::string dir = root;; dir = parent_of(dir)) {
        std::string dot_git = join(dir, ".git");
        if (auto status = sys::link_status(dot_git)) {
            std::string git_dir = dot_git;
            if (status->is_regular()) {
                // A linked worktree or submodule: ".git" names the real git directory.
                auto content = read_small_file(dot_git);
                if (!content || !content->starts_with("gitdir:"))
                    return Repository{dir, dot_git};
                git_dir =
                    resolve_against(dir, std::string(trim(std::string_view(*content).substr(7))));
            }
            std::string common = git_dir;
            if (auto link = read_small_file(join(git_dir, "commondir")))
                common = resolve_against(git_dir, std::string(trim(*link)));
            return Repository{dir, common};
        }
        if (dir == "/")
            return std::nullopt;
    }
}

// The user's global excludes file: core.excludesFile from the configuration git would read,
// else git's default under the XDG configuration folder.
std::string global_excludes_path(const std::optional<Repository>& repository,
                                 const std::string& root) {
    std::vector<std::string> files;
    std::string no_system = sys::env_var("GIT_CONFIG_NOSYSTEM").value_or("");
    if (no_system.empty() || no_system == "0" || no_system == "false") {
        std::string system = sys::env_var("GIT_CONFIG_SYSTEM").value_or("");
        files.push_back(system.empty() ? "/etc/gitconfig" : system);
    }
    std::string home = sys::env_var("HOME").value_or("");
    std::string xdg = sys::env_var("XDG_CONFIG_HOME").value_or("");
    if (xdg.empty())
        xdg = join(home, ".config");
    if (auto global = sys::env_var("GIT_CONFIG_GLOBAL")) {
        files.push_back(std::move(*global));
    } else {
        files.push_back(join(xdg, "git/config"));
        files.push_back(join(home, ".gitconfig"));
    }
    if (repository)
        files.push_back(join(repository->common_dir, "config"));
    std::optional<std::string> setting;
    for (const std::string& file : files) {
        if (auto content = read_small_file(file))
            if (auto value = excludes_setting(*content))
                setting = std::move(value);
    }
    if (setting && !setting->empty())
        return resolve_against(repository ? repository->top : root, *setting);
    return join(xdg, "git/ignore");
}

EntryType entry_type(sys::DirEntryType type) {
    switch (type) {
    case sys::DirEntryType::Regular:
        return EntryType::File;
    case sys::DirEntryType::Directory:
        return EntryType::Directory;
    case sys::DirEntryType::Symlink:
        return EntryType::Symlink;
    case sys::DirEntryType::Other:
        break;
    }
    return EntryType::Other;
}

// Sorts a listing as the entries' paths sort: a folder as its name followed by '/'.
void sort_by_path(sys::DirListing& listing) {
    const char* base = listing.names.data();
    std::sort(listing.entries.begin(), listing.entries.end(),
              [base](const sys::DirEntry& a, const sys::DirEntry& b) {
                  const std::size_t n = std::min(a.name_length, b.name_length);
                  if (int c = std::memcmp(base + a.name_offset, base + b.name_offset, n))
                      return c < 0;
                  // One name begins the other: the byte after it, '/' for a folder.
                  auto next = [&](const sys::DirEntry& e) {
                      if (e.name_length > n)
                          return int(static_cast<unsigned char>(base[e.name_offset + n]));
                      return e.type == sys::DirEntryType::Directory ? int('/') : -1;
                  };
                  return next(a) < next(b);
              });
}

bool push_rules(std::vector<IgnoreRules>& rules, std::string_view content, std::uint32_t base) {
    IgnoreRules read(content, base);
    if (read.empty())
        return false;
    rules.push_back(std::move(read));
    return true;
}

void push_rules_file(std::vector<IgnoreRules>& rules, const std::string& path, std::uint32_t base) {
    if (auto content = read_small_file(path))
        push_rules(rules, *content, base);
}

// Where a walk of a root begins: the root's path relative to the frame (the repository's top,
// or the file-system root outside a repository, so that every ignore file's folder is a prefix
// of it) and the rules from outside the root, outermost first.
struct Start {
    std::string root; // without trailing '/'
    std::string full; // relative to the frame, '/'-terminated, empty for the frame itself
    std::vector<IgnoreRules> rules;
};

std::optional<Start> start_of(std::string root) {
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (root.empty())
        return std::nullopt;
    Start out;
    std::optional<Repository> repository = find_repository(root);
    std::string frame = repository ? repository->top : "/";
    if (root != frame)
        out.full = root.substr(frame == "/" ? 1 : frame.size() + 1) + "/";
    const std::size_t root_length = out.full.size();

    push_rules_file(out.rules, global_excludes_path(repository, root),
                    repository ? 0 : static_cast<std::uint32_t>(root_length));
    if (repository)
        push_rules_file(out.rules, join(repository->common_dir, "info/exclude"), 0);
    // The ignore files of the folders above the root, outermost first.
    for (std::size_t base = 0; base < root_length;) {
        std::string folder =
            frame == "/" ? "/" + out.full.substr(0, base) : join(frame, out.full.substr(0, base));
        push_rules_file(out.rules, join(folder, ".gitignore"), static_cast<std::uint32_t>(base));
        push_rules_file(out.rules, join(folder, ".ignore"), static_cast<std::uint32_t>(base));
        base = out.full.find('/', base) + 1;
    }
    out.root = std::move(root);
    return out;
}

// One walk. `full_` is the current path relative to the frame (see Start).
class Walker {
public:
    Walker(const WalkOptions& options, const std::function<WalkStep(const WalkItem&)>& visit)
        : options_(options), visit_(visit) {}

    void run(std::string root) {
        std::optional<Start> start = start_of(std::move(root));
        if (!start)
            return;
        full_ = std::move(start->full);
        root_length_ = full_.size();
        rules_ = std::move(start->rules);
        if (auto fd = sys::open_file(start->root, {.directory = true}))
            walk_directory(fd->get(), 0);
    }

private:
    bool push_rules(std::string_view content, std::uint32_t base) {
        return project::push_rules(rules_, content, base);
    }

    bool ignored(std::size_t name_offset, bool is_directory) const {
        const char* path = full_.c_str();
        for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
            IgnoreMatch match = it->match(path, path + name_offset, is_directory);
            if (match != IgnoreMatch::None)
                return match == IgnoreMatch::Ignore;
        }
        return false;
    }

    // Walks one open folder whose path (with its '/') ends `full_`; false once told to stop.
    bool walk_directory(int fd, std::size_t depth) {
        if (listings_.size() <= depth)
            listings_.emplace_back();
        sys::DirListing& listing = listings_[depth];
        if (!sys::list_directory(fd, listing))
            return true;
        if (options_.path_order)
            sort_by_path(listing);
        else
            listing.sort_by_name();

        std::size_t pushed = 0;
        auto base = static_cast<std::uint32_t>(full_.size());
        for (const char* rules_name : {".gitignore", ".ignore"}) {
            for (const sys::DirEntry& entry : listing.entries) {
                if (entry.type == sys::DirEntryType::Regular &&
                    std::strcmp(listing.c_name(entry), rules_name) == 0) {
                    auto content = sys::read_file_at(fd, rules_name, MAX_RULES_FILE);
                    if (content && push_rules(*content, base))
                        ++pushed;
                    break;
                }
            }
        }

        bool go_on = true;
        bool may_enter = !options_.max_depth || depth + 1 < *options_.max_depth;
        for (const sys::DirEntry& entry : listing.entries) {
            std::size_t old = full_.size();
            full_.append(listing.c_name(entry), entry.name_length);
            bool is_directory = entry.type == sys::DirEntryType::Directory;
            bool is_git =
                entry.name_length == 4 && std::memcmp(listing.c_name(entry), ".git", 4) == 0;
            if (is_git || !ignored(old, is_directory)) {
                std::string_view view(full_);
                WalkStep step = visit_(
                    WalkItem{view.substr(root_length_), view.substr(old), entry_type(entry.type)});
                if (step == WalkStep::Stop) {
                    go_on = false;
                } else if (step == WalkStep::Continue && is_directory && may_enter && !is_git) {
                    auto child = sys::open_directory_at(fd, listing.c_name(entry));
                    if (child) {
                        full_.push_back('/');
                        go_on = walk_directory(child->get(), depth + 1);
                    }
                }
            }
            full_.resize(old);
            if (!go_on)
                break;
        }
        rules_.erase(rules_.end() - static_cast<std::ptrdiff_t>(pushed), rules_.end());
        return go_on;
    }

    const WalkOptions& options_;
    const std::function<WalkStep(const WalkItem&)>& visit_;
    std::string full_;
    std::size_t root_length_ = 0;
    std::vector<IgnoreRules> rules_;
    std::deque<sys::DirListing> listings_; // one per depth, reused across siblings
};

// The rules in force in a folder: those of its own ignore files, then those around it. Shared
// read-only by the folders below it, which may be listed on other threads.
struct RulesNode {
    IgnoreRules rules;
    std::shared_ptr<const RulesNode> outer;
};
using Rules = std::shared_ptr<const RulesNode>;

bool ignored_by(const RulesNode* rules, const char* path, std::size_t name_offset,
                bool is_directory) {
    for (; rules; rules = rules->outer.get()) {
        IgnoreMatch match = rules->rules.match(path, path + name_offset, is_directory);
        if (match != IgnoreMatch::None)
            return match == IgnoreMatch::Ignore;
    }
    return false;
}

// One folder's files in path order, and where each subfolder's files go among them.
struct FolderFiles {
    std::vector<std::string> files;
    std::vector<std::pair<std::size_t, std::unique_ptr<FolderFiles>>> folders; // before files[i]
};

void flatten(FolderFiles& folder, std::vector<std::string>& out) {
    std::size_t next = 0;
    for (auto& [before, child] : folder.folders) {
        for (; next < before; ++next)
            out.push_back(std::move(folder.files[next]));
        flatten(*child, out);
    }
    for (; next < folder.files.size(); ++next)
        out.push_back(std::move(folder.files[next]));
}

// A folder still to list, opened from its parent's descriptor: the parent stays open while one
// of its folders waits, so that the walk never follows a link nor resolves a path twice.
struct Pending {
    std::shared_ptr<const sys::Fd> parent;
    std::string name;
    std::string full; // relative to the frame, '/'-terminated
    Rules rules;
    FolderFiles* out = nullptr;
};

// The walk of list_files: folders are taken from one stack by several threads, the most recent
// first so that few parents stay open, and each fills its own FolderFiles.
class FileLister {
public:
    FileLister(std::size_t root_length, const std::function<bool(std::string_view)>& skipped,
               std::size_t limit)
        : root_length_(root_length), skipped_(skipped), limit_(limit) {}

    // False when the files are more than the limit, or a folder could not be listed.
    bool run(Pending root, std::size_t threads) {
        stack_.push_back(std::move(root));
        pending_ = 1;
        {
            std::vector<std::jthread> workers;
            for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
                try {
                    workers.emplace_back([this] { work(); });
                } catch (const std::system_error&) {
                    break;
                }
            }
            if (workers.empty())
                work();
        }
        return !given_up_.load();
    }

    // How many files the run found.
    std::size_t files() const { return count_.load(); }

private:
    void work() {
        sys::DirListing listing;
        std::vector<Pending> found;
        for (;;) {
            Pending folder;
            {
                std::unique_lock lock(mutex_); // guards stack_ and pending_
                ready_.wait(lock, [this] { return !stack_.empty() || pending_ == 0; });
                if (stack_.empty())
                    return;
                folder = std::move(stack_.back());
                stack_.pop_back();
            }
            found.clear();
            if (!given_up_.load(std::memory_order_relaxed)) {
                // A folder that cannot be listed for want of memory gives up the whole run, as
                // past the limit: the caller walks on one thread instead, where the error shows.
                try {
                    list(folder, listing, found);
                } catch (const std::exception&) {
                    given_up_.store(true);
                }
            }
            folder = {};
            bool wake = false;
            {
                std::lock_guard lock(mutex_);
                pending_ += found.size();
                --pending_;
                for (Pending& f : found)
                    stack_.push_back(std::move(f));
                wake = !found.empty() || pending_ == 0;
            }
            if (wake)
                ready_.notify_all();
        }
    }

    void list(Pending& folder, sys::DirListing& listing, std::vector<Pending>& found) {
        auto opened = sys::open_directory_at(folder.parent->get(), folder.name.c_str());
        folder.parent.reset();
        if (!opened)
            return;
        auto self = std::make_shared<const sys::Fd>(std::move(*opened));
        if (!sys::list_directory(self->get(), listing))
            return;
        sort_by_path(listing);
        Rules rules = folder.rules;
        const auto base = static_cast<std::uint32_t>(folder.full.size());
        for (const char* rules_name : {".gitignore", ".ignore"}) {
            for (const sys::DirEntry& entry : listing.entries) {
                if (entry.type == sys::DirEntryType::Regular &&
                    std::strcmp(listing.c_name(entry), rules_name) == 0) {
                    auto content = sys::read_file_at(self->get(), rules_name, MAX_RULES_FILE);
                    if (content) {
                        IgnoreRules read(*content, base);
                        if (!read.empty())
                            rules = std::make_shared<const RulesNode>(
                                RulesNode{std::move(read), std::move(rules)});
                    }
                    break;
                }
            }
        }
        std::string& full = folder.full;
        const std::size_t old = full.size();
        for (const sys::DirEntry& entry : listing.entries) {
            full.resize(old);
            full.append(listing.c_name(entry), entry.name_length);
            const std::string_view name(full.data() + old, entry.name_length);
            if (skipped_(name))
                continue;
            const bool is_directory = entry.type == sys::DirEntryType::Directory;
            const bool is_git = name == ".git";
            if (!is_git && ignored_by(rules.get(), full.c_str(), old, is_directory))
                continue;
            if (entry.type == sys::DirEntryType::Regular) {
                if (count_.fetch_add(1, std::memory_order_relaxed) >= limit_) {
                    given_up_.store(true);
                    return;
                }
                folder.out->files.emplace_back(full.substr(root_length_));
            } else if (is_directory && !is_git) {
                auto child = std::make_unique<FolderFiles>();
                found.push_back(Pending{self, std::string(name), full + '/', rules, child.get()});
                folder.out->folders.emplace_back(folder.out->files.size(), std::move(child));
            }
        }
    }

    const std::size_t root_length_;
    const std::function<bool(std::string_view)>& skipped_;
    const std::size_t limit_;
    std::atomic<std::size_t> count_{0};
    std::atomic<bool> given_up_{false}; // past the limit, or out of memory
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<Pending> stack_; // under mutex_
    std::size_t pending_ = 0;    // folders on the stack or being listed, under mutex_
};

} // namespace

void walk_relative(const std::filesystem::path& root, const WalkOptions& options,
                   const std::function<WalkStep(const WalkItem&)>& visit) {
    Walker(options, visit).run(root.string());
}

std::optional<std::vector<std::string>>
list_files(const std::filesystem::path& root, const std::function<bool(std::string_view)>& skipped,
           std::size_t limit, std::size_t threads) {
    std::vector<std::string> out;
    std::optional<Start> start = start_of(root.string());
    if (!start)
        return out;
    auto fd = sys::open_file(start->root, {.directory = true});
    if (!fd)
        return out;
    Rules rules;
    for (IgnoreRules& r : start->rules)
        rules = std::make_shared<const RulesNode>(RulesNode{std::move(r), std::move(rules)});
    FolderFiles top;
    const std::size_t root_length = start->full.size();
    Pending first{std::make_shared<const sys::Fd>(std::move(*fd)), ".", std::move(start->full),
                  std::move(rules), &top};
    FileLister lister(root_length, skipped, limit);
    if (!lister.run(std::move(first), threads))
        return std::nullopt;
    out.reserve(lister.files());
    flatten(top, out);
    return out;
}

void walk(const std::filesystem::path& root, const WalkOptions& options,
          const std::function<WalkStep(const WalkEntry&)>& visit) {
    walk_relative(root, options, [&](const WalkItem& item) {
        return visit(WalkEntry{root / item.relative, item.type});
    });
}

} // namespace kiv::workspace::project
