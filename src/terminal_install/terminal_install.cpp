/*
 * Puts a link to the running executable into the user's bin folder and works out what to say when
 * that folder is missing from PATH. The environment is gathered first into an Install value, and
 * running it checks the paths, decides whether what is at the link's place may go, and swaps the
 * link in by a rename. A process-wide lock covers the whole run, the advice included. For zsh the
 * start-up file is not guessed first: a real zsh is run in a pseudo-terminal with source tracing
 * on, and its output is parsed for the file it read.
 */
#include "terminal_install/terminal_install.h"

#include "base/shell.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "sys/files.h"
#include "sys/process.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace kiv::terminal_install {

namespace {

// Serialises installations within the process.
std::mutex INSTALLING;

// zsh prints this prompt before its own "<sourcetrace>" text, so a traced file appears as
// `__KIV_STARTUP__0:/home/u/.zshrc__<sourcetrace>`. TRACE_MARKER and TRACE_END are cut from that
// shape, and PROBE_COMMAND repeats the value literally; all four must change together.
constexpr std::string_view PS4_VALUE = "__KIV_STARTUP__%e:%N__";
// Runs after the start-up files, so it sees the options, PS4 and ZDOTDIR as they left them. The
// exit codes 77 and 78 are turned into messages by zsh_probe.
constexpr std::string_view PROBE_COMMAND =
    "[[ -o RCS ]] || exit 77; [[ -o SOURCE_TRACE && $PS4 == '__KIV_STARTUP__%e:%N__' ]] || exit "
    "78; printf '\\0KIV_CONFIG\\0%s\\0' \"${ZDOTDIR:-$HOME}\"";
// The length is spelled out because the text begins with a NUL, where a plain C string would end:
// 1 + 10 + 1 = 12 bytes.
constexpr std::string_view CONFIG_MARKER{"\0KIV_CONFIG\0", 12};
constexpr std::string_view TRACE_MARKER = "__KIV_STARTUP__0:";
constexpr std::string_view TRACE_END = "__<sourcetrace>";
constexpr std::size_t MAX_PROBE_OUTPUT = 65'536;

bool is_absolute_text(const fs::path& p) {
    return !p.native().empty() && p.native().front() == '/';
}

// The whole text of a regular file; a missing one fails with ENOENT.
Result<std::string> read_text(const fs::path& path) {
    // With this option a missing file comes back as the kind Absent, which is turned into an
    // ENOENT error below.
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

// An empty HOME counts as unset and falls through to the password entry; nullopt means neither
// gave a folder.
std::optional<std::string> home_folder() {
    if (auto home = sys::env_var("HOME"); home && !home->empty())
        return home;
    if (auto home = sys::password_home())
        return home->string();
    return std::nullopt;
}

} // namespace

// already_there compares this text byte for byte with the file on disk, so a change here stops
// existing scripts from counting as current; they are then recognised by their header alone and
// replaced.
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
    // The shell only picks the advice when the folder is not on PATH.
    if (auto shell = sys::env_var("SHELL"); shell && text::utf8::is_valid(*shell))
        out.shell = std::move(*shell);
    if (auto config = sys::env_var("XDG_CONFIG_HOME"))
        out.config_home = std::move(*config);
    else
        out.config_home = out.home / ".config";
    if (auto zdotdir = sys::env_var("ZDOTDIR"))
        out.zdotdir = std::move(*zdotdir);
    out.path = sys::env_var("PATH").value_or("");
    return out;
}

bool on_path(std::string_view path, const fs::path& folder) {
    // Appending an empty component gives both sides a trailing slash, so `/home/u/.local/bin` and
    // `/home/u/.local/bin/` compare equal. The comparison is textual: an entry that reaches the
    // folder through a symbolic link does not match.
    const fs::path wanted = (folder / "").lexically_normal();
    for (auto entry : split_fields(path, ':', EmptyFields::drop))
        if ((fs::path(std::string(entry)) / "").lexically_normal() == wanted)
            return true;
    return false;
}

namespace {

// Whether what is at `link` (looked at without following it) can go: an earlier launcher of this
// program, or a link to a program named kiv or to nothing. Answers true when it already runs
// `executable`, so that nothing needs to change.
Result<bool> already_there(const fs::path& link, const fs::path& executable) {
    auto existing = sys::link_status(link);
    if (!existing) {
        if (existing.error().os_code() == ENOENT)
            return false;
        return fail(std::move(existing.error()));
    }
    const auto real_executable = sys::real_path(executable);
    if (existing->type == sys::FileStatus::Type::Symlink) {
        auto target = sys::real_path(link);
        if (target && real_executable && *target == *real_executable)
            return true;
        std::error_code ec;
        const fs::path written = fs::read_symlink(link, ec);
        // A link that does not resolve may be replaced, as may one written as `/opt/old/kiv`; a
        // working link to `/usr/bin/other` falls through to the refusal at the end.
        if (!target || (!ec && written.filename() == "kiv"))
            return false;
    } else if (existing->is_regular()) {
        std::string text = TRY(read_text(link));
        // The script may hold the path as given or with its links resolved; either one already
        // starts this executable.
        if (text == launcher_script(executable) ||
            (real_executable && text == launcher_script(*real_executable)))
            return true;
        if (text.starts_with(LAUNCHER_HEADER))
            return false;
    } else {
        return fail(link.string() + " must be a regular file or a link");
    }
    return fail(link.string() + " already exists and was not installed by this command");
}

// A link at `at` to `target`, made beside it and moved over what is there.
Status replace_with_link(const fs::path& at, const fs::path& target) {
    static std::atomic<unsigned> made{0};
    // The temporary name sits in the same folder so that the rename stays within one directory.
    // Process id and counter keep names apart, as in `.kiv-link-4321-0` then `.kiv-link-4321-1`,
    // since creating a link fails where the name is taken.
    const fs::path temporary = at.parent_path() / (".kiv-link-" + std::to_string(sys::own_pid()) +
                                                   "-" + std::to_string(made.fetch_add(1)));
    std::error_code ec;
    fs::create_symlink(target, temporary, ec);
    if (ec)
        return fail(Error::os(ec.value()).context("Cannot install the terminal command"));
    if (auto renamed = sys::rename_replacing(temporary, at); !renamed) {
        (void)sys::remove_file(temporary);
        return fail(std::move(renamed.error()).context("Cannot install the terminal command"));
    }
    return ok();
}

// `path` written from the home folder when it lies inside it.
std::string from_home(const fs::path& path, const fs::path& home) {
    // With home `/home/u`, `/home/u/.config/fish/config.fish` becomes
    // `~/.config/fish/config.fish`. A path outside gives a result starting with `..`, and home
    // itself gives `.`; both are written in full.
    auto inside = path.lexically_relative(home);
    if (!inside.empty() && *inside.begin() != ".." && inside != ".")
        return "~/" + inside.string();
    return path.string();
}

} // namespace

std::string Install::path_advice() const {
    const std::string shell_name = fs::path(shell).filename().string();
    std::string line(POSIX_PATH_LINE);
    fs::path file;
    if (shell_name == "fish") {
        line = FISH_PATH_LINE;
        file = config_home / "fish/config.fish";
    } else if (shell_name == "bash") {
        file = home / ".bashrc";
    } else if (shell_name == "zsh") {
        // The probe can take up to probe_limit. Its failure is not reported: the advice falls back
        // to ZDOTDIR, or the home folder when that is unset.
        auto rc = zsh_probe("-i", ".zshrc");
        file = rc ? *rc : fs::path(zdotdir.value_or(home.string())) / ".zshrc";
    } else {
        return "~/.local/bin is not on PATH: add it in your shell's start-up file, then open a new "
               "terminal";
    }
    return "~/.local/bin is not on PATH: add the line " + line + " to " + from_home(file, home) +
           ", then open a new terminal";
}

Result<Installed> Install::run() const {
    std::lock_guard lock(INSTALLING);
    // A relative link target would be resolved from the link's own folder, not from the current
    // one, so relative paths are refused before anything is written.
    if (!is_absolute_text(home) || !is_absolute_text(executable))
        return fail("Installation paths must be absolute");
    auto st = sys::file_status(executable);
    if (!st)
        return fail(std::move(st.error()).context("Cannot read the Kiv application"));
    if (!st->is_regular() || (st->permissions & 0111) == 0)
        return fail("Kiv must be installed as an executable file");

    const fs::path link = home / ".local/bin/kiv";
    // Linking here would replace the application with a link to itself.
    if (executable == link || executable.lexically_normal() == link.lexically_normal())
        return fail("The application must be outside the terminal launcher location");
    // An error from the check leaves run before any folder or link is made, so a foreign file
    // stays untouched.
    if (!TRY(already_there(link, executable))) {
        TRY(make_dirs(link.parent_path()));
        TRY(replace_with_link(link, executable));
    }
    Installed installed{link, std::nullopt};
    // Advice is computed just when it is needed, because for zsh it starts a shell.
    if (!on_path(path, link.parent_path()))
        installed.path_advice = path_advice();
    return installed;
}

Result<fs::path> read_probe_output(std::string_view output, std::string_view file) {
    // Start-up files may print anything before the probe command does, so the last marker counts.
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
    // The answer when no trace names `file`, as when it does not exist yet: folder `/home/u` and
    // `.zshrc` give `/home/u/.zshrc`.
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
        // The first trace with the wanted file name wins over the folder-based answer, because it
        // is the path zsh itself reported reading. Traces of other files, such as `.zshenv`, are
        // passed over.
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
    // Each early exit from the loop goes through here, so the child's group is ended and the
    // terminal closed. The flag passed on says whether an exit status was already collected.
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
                // Going straight back to reading drains pending output before the exit and time
                // checks. The size cap bounds this path, since the deadline is not looked at while
                // data keeps coming.
                continue;
            }
        }
        if (!status) {
            auto polled = sys::poll_exit(child.pid);
            if (!polled)
                return abandon(std::move(polled.error()));
            status = *polled;
        }
        // Both are needed: a child that has exited may still have unread output, and a closed
        // terminal says nothing about the exit code.
        if (ended && status)
            break;
        if (std::chrono::steady_clock::now() - begun > probe_limit)
            return abandon(Error("zsh startup did not finish within five seconds; check your "
                                 "startup files and try again"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    child.primary.reset();
    // A death by signal is handled first, so the code checks below apply to a normal exit.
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
