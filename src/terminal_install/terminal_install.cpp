#include "terminal_install/terminal_install.h"

#include "base/shell.h"
#include "base/utf8.h"
#include "sys/files.h"
#include "sys/process.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

namespace kiv::terminal_install {

namespace {

// Serialises installations within the process.
std::mutex INSTALLING;

constexpr std::string_view PS4_VALUE = "__KIV_STARTUP__%e:%N__";
constexpr std::string_view PROBE_COMMAND =
    "[[ -o RCS ]] || exit 77; [[ -o SOURCE_TRACE && $PS4 == '__KIV_STARTUP__%e:%N__' ]] || exit "
    "78; printf '\\0KIV_CONFIG\\0%s\\0' \"${ZDOTDIR:-$HOME}\"";
constexpr std::string_view CONFIG_MARKER{"\0KIV_CONFIG\0", 12};
constexpr std::string_view TRACE_MARKER = "__KIV_STARTUP__0:";
constexpr std::string_view TRACE_END = "__<sourcetrace>";
constexpr std::size_t MAX_PROBE_OUTPUT = 65'536;

bool is_absolute_text(const fs::path& p) {
    return !p.native().empty() && p.native().front() == '/';
}

// The whole text of a regular file; a missing one fails with ENOENT.
Result<std::string> read_text(const fs::path& path) {
    sys::FileReadOptions options;
    options.absent_is_outcome = true;
    sys::FileRead read = TRY(sys::read_file(path, options));
    if (read.kind == sys::FileRead::Absent)
        return fail(Error::os(ENOENT));
    if (read.kind != sys::FileRead::Read)
        return fail(path.string() + " must be a regular file");
    return std::move(read.bytes);
}

Status make_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return fail(Error::os(ec.value()));
    return ok();
}

// One start-up file opened for the two-phase append.
struct ProfileEdit {
    fs::path path;
    std::string previous;
    std::string appended;
    sys::Fd fd;
    bool created = false;
};

Result<ProfileEdit> open_profile(const fs::path& path) {
    TRY(make_dirs(path.parent_path()));
    ProfileEdit edit;
    edit.path = path;
    sys::OpenOptions options{.access = sys::OpenOptions::Access::ReadWrite,
                             .create = true,
                             .exclusive = true,
                             .append = true};
    auto fd = sys::open_file(path, options);
    if (fd) {
        edit.created = true;
    } else if (fd.error().os_code() == EEXIST) {
        options.create = false;
        fd = sys::open_file(path, options);
    }
    if (!fd)
        return fail(std::move(fd.error()).context("Cannot update " + path.string()));
    edit.fd = std::move(*fd);
    const sys::FileStatus st = TRY(sys::descriptor_status(edit.fd.get()));
    if (!st.is_regular())
        return fail(path.string() + " must be a regular file");
    edit.previous.reserve(static_cast<std::size_t>(st.size));
    TRY(sys::read_at(edit.fd, 0, std::numeric_limits<std::uint64_t>::max(), path, {},
                     [&](std::string_view piece) { edit.previous += piece; }));
    return edit;
}

Status append_block(ProfileEdit& edit, std::string_view block) {
    while (edit.appended.size() < block.size()) {
        std::string_view rest = block.substr(edit.appended.size());
        std::size_t n = TRY(sys::write_some(edit.fd.get(), rest.substr(0, INT_MAX)));
        if (n == 0)
            return fail("Cannot finish shell configuration write");
        edit.appended.append(rest.substr(0, n));
    }
    return sys::sync_file(edit.fd.get());
}

// Puts one file back; a problem text when it cannot be done safely.
std::optional<std::string> restore(ProfileEdit& edit) {
    if (!edit.created && edit.appended.empty())
        return std::nullopt;
    const std::string expected = edit.previous + edit.appended;
    auto status = sys::descriptor_status(edit.fd.get());
    if (!status)
        return status.error().message();
    const sys::FileStatus& st = *status;
    std::string now;
    bool same = st.size == expected.size();
    if (same) {
        now.resize(expected.size());
        auto got = sys::read_into(edit.fd, 0, now, edit.path, {});
        same = got && *got == now.size() && now == expected;
    }
    if (!same)
        return "changed during installation; left untouched";
    if (edit.created) {
        auto at = sys::link_status(edit.path);
        if (!at || !at->is_regular() || at->device != st.device || at->inode != st.inode ||
            at->permissions != st.permissions || at->links != st.links)
            return "replaced during installation; left untouched";
        if (auto removed = sys::remove_file(edit.path); !removed)
            return Error::os(removed.error().os_code()).message();
        return std::nullopt;
    }
    if (auto cut = sys::truncate_file(edit.fd.get(), edit.previous.size()); !cut)
        return cut.error().message();
    if (auto synced = sys::sync_file(edit.fd.get()); !synced)
        return synced.error().message();
    return std::nullopt;
}

std::optional<std::string> home_folder() {
    if (auto home = sys::env_var("HOME"); home && !home->empty())
        return home;
    if (auto home = sys::password_home())
        return home->string();
    return std::nullopt;
}

} // namespace

std::string launcher_script(const fs::path& executable) {
    return std::string(LAUNCHER_HEADER) + "exec " + shell_quote(executable.native()) + " \"$@\"\n";
}

Result<Install> prepare() {
    auto home = home_folder();
    if (!home)
        return fail("Cannot find your home folder");
    Install out;
    out.home = *home;
    out.executable = TRY(sys::executable_path());
    auto shell = sys::env_var("SHELL");
    if (!shell || !text::utf8::is_valid(*shell))
        return fail(Error(shell ? "SHELL is not valid UTF-8" : "SHELL is unset")
                        .context("SHELL is not set; configure your login shell first"));
    out.shell = std::move(*shell);
    if (auto config = sys::env_var("XDG_CONFIG_HOME"))
        out.config_home = std::move(*config);
    else
        out.config_home = out.home / ".config";
    if (auto zdotdir = sys::env_var("ZDOTDIR"))
        out.zdotdir = std::move(*zdotdir);
    return out;
}

Result<fs::path> Install::run() const {
    std::lock_guard lock(INSTALLING);
    if (!is_absolute_text(home) || !is_absolute_text(executable))
        return fail("Installation paths must be absolute");
    auto st = sys::file_status(executable);
    if (!st)
        return fail(std::move(st.error()).context("Cannot read the Kiv application"));
    if (!st->is_regular() || (st->permissions & 0111) == 0)
        return fail("Kiv must be installed as an executable file");
    const std::string shell_name = fs::path(shell).filename().string();
    if (shell_name != "zsh" && shell_name != "bash" && shell_name != "fish")
        return fail("Unsupported shell. Use zsh, bash, or fish to install the terminal command");

    std::vector<PlannedEdit> edits;
    if (shell_name == "fish") {
        edits.emplace_back(config_home / "fish/config.fish", std::string(FISH_BLOCK));
    } else if (shell_name == "bash") {
        fs::path login = home / ".profile";
        for (const char* name : {".bash_profile", ".bash_login", ".profile"}) {
            if (sys::file_status(home / name)) {
                login = home / name;
                break;
            }
        }
        edits.emplace_back(login, std::string(POSIX_BLOCK));
        edits.emplace_back(home / ".bashrc", std::string(POSIX_BLOCK));
    } else {
        edits.emplace_back(TRY(zsh_probe("-i", ".zshrc")), std::string(POSIX_BLOCK));
        edits.emplace_back(TRY(zsh_probe("-li", ".zlogin")), std::string(POSIX_BLOCK));
    }

    const fs::path launcher = home / ".local/bin/kiv";
    if (executable == launcher || executable.lexically_normal() == launcher.lexically_normal())
        return fail("The application must be outside the terminal launcher location");
    if (!text::utf8::is_valid(executable.native()))
        return fail("The application path is not valid UTF-8");
    const std::string script = launcher_script(executable);

    if (auto existing = sys::link_status(launcher); existing) {
        if (!existing->is_regular())
            return fail(launcher.string() + " must be a regular file");
        std::string text = TRY(read_text(launcher));
        if (!text.starts_with(LAUNCHER_HEADER))
            return fail(launcher.string() +
                        " already exists and was not installed by this command");
    } else if (existing.error().os_code() != ENOENT) {
        return fail(std::move(existing.error()));
    }

    std::vector<PlannedEdit> remaining;
    for (auto& [path, block] : edits) {
        if (!is_absolute_text(path))
            return fail("Shell configuration paths must be absolute");
        std::string content;
        if (auto text = read_text(path))
            content = std::move(*text);
        else if (text.error().os_code() != ENOENT)
            return fail(std::move(text.error()).context("Cannot read " + path.string()));
        if (!content.ends_with(block))
            remaining.emplace_back(path, block);
    }

    TRY(make_dirs(launcher.parent_path()));
    sys::UniqueFile unique =
        TRY(sys::create_unique_file((launcher.parent_path() / ".tmp").string(), ""));
    const fs::path temporary = unique.path;
    {
        Status written = sys::set_permissions(unique.fd.get(), 0755);
        if (written)
            written = sys::write_sync_close(std::move(unique.fd), script);
        if (!written) {
            (void)sys::remove_file(temporary);
            return fail(std::move(written.error()));
        }
    }
    TRY(update_profiles(std::move(remaining), temporary, launcher));
    return launcher;
}

Status update_profiles(std::vector<PlannedEdit> edits, const fs::path& temporary,
                       const fs::path& launcher) {
    std::vector<ProfileEdit> opened;
    auto attempt = [&]() -> Status {
        for (const auto& [path, block] : edits)
            opened.push_back(TRY(open_profile(path)));
        for (std::size_t i = 0; i < opened.size(); ++i)
            TRY(append_block(opened[i], edits[i].second));
        if (auto renamed = sys::rename_replacing(temporary, launcher); !renamed)
            return fail(std::move(renamed.error()).context("Cannot install the terminal launcher"));
        return ok();
    };
    Status done = attempt();
    if (done)
        return ok();
    (void)sys::remove_file(temporary);
    std::vector<std::string> problems;
    for (auto it = opened.rbegin(); it != opened.rend(); ++it)
        if (auto problem = restore(*it))
            problems.push_back(it->path.string() + ": " + *problem);
    if (problems.empty())
        return done;
    std::string text = done.error().alternate() + "; could not restore shell configuration: ";
    for (std::size_t i = 0; i < problems.size(); ++i)
        text += (i ? ", " : "") + problems[i];
    return fail(text);
}

Result<fs::path> read_probe_output(std::string_view output, std::string_view file) {
    auto marker = output.rfind(CONFIG_MARKER);
    if (marker == std::string_view::npos)
        return fail("Missing zsh config folder");
    std::string_view after = output.substr(marker + CONFIG_MARKER.size());
    auto nul = after.find('\0');
    if (nul == std::string_view::npos)
        return fail("Incomplete zsh config folder");
    std::string_view folder = after.substr(0, nul);
    if (folder.empty() || folder.front() != '/')
        return fail("ZDOTDIR must name an absolute folder");
    fs::path answer = fs::path(std::string(folder)) / std::string(file);
    std::size_t at = 0;
    while (at + TRACE_MARKER.size() <= output.size()) {
        auto found = output.find(TRACE_MARKER, at);
        if (found == std::string_view::npos)
            break;
        const std::size_t start = found + TRACE_MARKER.size();
        auto end = output.find(TRACE_END, start);
        if (end == std::string_view::npos)
            break;
        std::string_view traced = output.substr(start, end - start);
        if (fs::path(std::string(traced)).filename() == file) {
            if (traced.empty() || traced.front() != '/')
                return fail("zsh startup path must be absolute");
            return fs::path(std::string(traced));
        }
        at = start;
    }
    return answer;
}

Result<fs::path> Install::zsh_probe(std::string_view flag, std::string_view file) const {
    // This process's environment with the probe's HOME, PS4 and ZDOTDIR.
    sys::Command edits(shell);
    edits.set_env("HOME", home.string());
    edits.set_env("PS4", std::string(PS4_VALUE));
    if (zdotdir)
        edits.set_env("ZDOTDIR", *zdotdir);
    else
        edits.remove_env("ZDOTDIR");
    const std::vector<std::string> env = edits.child_environment();
    auto started = sys::spawn_in_pty(
        shell, {std::string(flag), "-o", "SOURCE_TRACE", "-c", std::string(PROBE_COMMAND)}, env,
        home);
    if (!started)
        return fail(std::move(started.error()).context("Cannot read zsh startup settings"));
    sys::PtyChild child = std::move(*started);
    const auto begun = std::chrono::steady_clock::now();
    std::string output;
    bool ended = false;
    std::optional<sys::ExitStatus> status;
    auto abandon = [&](Error e) -> Result<fs::path> {
        child.primary.reset();
        sys::kill_group_and_reap(child.pid, status.has_value());
        return fail(std::move(e));
    };
    char buffer[4096];
    for (;;) {
        if (!ended) {
            auto r = sys::read_pty(child.primary.get(), buffer, sizeof buffer);
            if (!r)
                return abandon(std::move(r.error()));
            if (r->kind == sys::PtyRead::Kind::Ended)
                ended = true;
            else if (r->kind == sys::PtyRead::Kind::Data) {
                if (output.size() + r->length > MAX_PROBE_OUTPUT)
                    return abandon(Error("zsh startup produced too much output"));
                output.append(buffer, r->length);
                continue;
            }
        }
        if (!status) {
            auto polled = sys::poll_exit(child.pid);
            if (!polled)
                return abandon(std::move(polled.error()));
            status = *polled;
        }
        if (ended && status)
            break;
        if (std::chrono::steady_clock::now() - begun > probe_limit)
            return abandon(Error("zsh startup did not finish within five seconds; check your "
                                 "startup files and try again"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    child.primary.reset();
    if (status->signal != 0)
        return fail("Cannot read zsh startup settings; check .zshenv and try again");
    if (status->code == 77)
        return fail("zsh disables startup files with unsetopt RCS; enable RCS before installing "
                    "the terminal command");
    if (status->code == 78)
        return fail("zsh startup changes tracing settings; cannot safely locate its configuration "
                    "files");
    if (status->code != 0)
        return fail("Cannot read zsh startup settings; check .zshenv and try again");
    return read_probe_output(output, file);
}

} // namespace kiv::terminal_install
