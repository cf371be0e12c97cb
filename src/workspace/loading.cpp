#include "workspace/loading.h"

#include "config/settings.h"
#include "text/utf8.h"
#include "config/theme.h"
#include "ui/theme_colors.h"

#include <gui/task.h>

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::workspace {

namespace fs = std::filesystem;

namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

std::string name_of(const fs::path& path) {
    std::string name = path.filename().string();
    return name.empty() ? path.string() : name;
}

} // namespace

Result<LoadOutcome> load_document(const LoadRequest& request) {
    if (request.cancelled->load())
        return LoadOutcome{LoadCancelled{}};
    // O_NONBLOCK: opening a FIFO without a writer must not wait for one.
    Fd f{::open(request.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (f.fd < 0)
        return fail(Error::os().context("cannot open " + request.path.string()));
    struct stat st {};
    if (::fstat(f.fd, &st) != 0)
        return fail(Error::os().context("cannot examine " + request.path.string()));
    if (!S_ISREG(st.st_mode))
        return fail(name_of(request.path) + " is not a regular file");
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > LARGE_FILE_BYTES && !request.allow_large)
        return LoadOutcome{TooLarge{size}};

    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(f.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(Error::os().context("cannot read " + request.path.string()));
        if (n == 0)
            break;
        bytes.append(chunk, static_cast<std::size_t>(n));
        // A file that grows while it is read is held to the same limit.
        if (!request.allow_large && bytes.size() > LARGE_FILE_BYTES)
            return LoadOutcome{TooLarge{bytes.size()}};
    }
    if (request.cancelled->load())
        return LoadOutcome{LoadCancelled{}};

    std::optional<std::size_t> bad = text::utf8::first_invalid(bytes);
    text::Buffer buffer(bytes);
    if (bad)
        buffer.read_only_reason = name_of(request.path) +
                                  " is not valid UTF-8 (first invalid byte at offset " +
                                  std::to_string(*bad) +
                                  "); it is opened read-only so that saving cannot replace "
                                  "its bytes";
    buffer.path = request.path;
    return LoadOutcome{std::move(buffer)};
}

gui::BackgroundTask<Result<LoadOutcome>> start_load(gui::App& app, LoadRequest request) {
    return app.background([request = std::move(request)] { return load_document(request); });
}

std::string large_file_question(const fs::path& path, std::uint64_t size) {
    return fmt::format("{} is {:.1f} MB. Open it anyway?", name_of(path),
                       static_cast<double>(size) / (1024.0 * 1024.0));
}

LoadingFile::LoadingFile(fs::path p, OpenTarget t, std::optional<recovery::Snapshot> snapshot,
                         gui::FocusHandle focus)
    : target(std::move(t)), path(std::move(p)), pending_snapshot(std::move(snapshot)),
      focus_handle(std::move(focus)), cancelled(std::make_shared<std::atomic<bool>>(false)) {}

LoadingFile::~LoadingFile() {
    if (cancelled) // null once moved from
        cancelled->store(true);
}

gui::Entity<LoadingFile> LoadingFile::create(gui::App& app, fs::path path, OpenTarget target,
                                             std::optional<recovery::Snapshot> snapshot) {
    gui::FocusHandle focus = app.new_focus_handle();
    return app.make<LoadingFile>([&](gui::Context<LoadingFile>&) {
        return LoadingFile(std::move(path), std::move(target), std::move(snapshot), focus);
    });
}

std::string LoadingFile::title() const {
    fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..")
        return {};
    return text::utf8::sanitize(name.string());
}

gui::ElementPtr LoadingFile::render(gui::Window&, gui::Context<LoadingFile>& cx) {
    gui::App& app = cx.app();
    std::shared_ptr<const theme::Theme> th;
    if (const auto* s = app.find_global<settings::Settings>())
        th = s->theme;
    else
        th = std::make_shared<const theme::Theme>(theme::one_dark());
    const theme::Theme& t = *th;
    gui::Div root;
    root.track_focus(focus_handle)
        .size_full()
        .flex_col()
        .items_center()
        .justify_center()
        .gap(gui::rem(0.5f))
        .bg(ui::to_color(t.editor_background));
    if (error) {
        gui::Div line;
        line.text_color(ui::to_color(t.text_muted)).child(gui::SharedText(*error));
        root.child(std::move(line));
    } else if (too_large) {
        gui::Div line;
        line.text_color(ui::to_color(t.text))
            .child(gui::SharedText(large_file_question(path, *too_large)));
        gui::Div button;
        button.id("open-anyway")
            .padding_x(gui::rem(0.75f))
            .padding_y(gui::rem(0.25f))
            .rounded(6)
            .border(1)
            .border_color(ui::to_color(t.border))
            .cursor(gui::CursorStyle::PointingHand)
            .hover([c = ui::to_color(t.element_hover)](gui::Style& st) { st.background = c; })
            .on_click(cx.handler(
                [](LoadingFile&, const gui::MouseUp&, gui::Window&, gui::Context<LoadingFile>& c) {
                    c.emit(LoadingFileEvent{LoadingFileEvent::Kind::OpenAnyway});
                }))
            .child(gui::SharedText("Open Anyway"));
        root.child(std::move(line)).child(std::move(button));
    } else {
        gui::Div line;
        line.text_color(ui::to_color(t.text_muted))
            .child(gui::SharedText("Opening " + title() + "\u2026"));
        root.child(std::move(line));
    }
    return root;
}

} // namespace kiv::workspace
