/*
 * Loads a document in the background and shows a placeholder view in the meantime. start_load
 * hands a request to a background task, load_document reads it there, and the outcome is a text
 * buffer, a size that needs the user's consent, or a cancellation. The placeholder and the request
 * are meant to share one atomic flag: destroying the placeholder sets it, and load_document looks
 * at it on either side of the read. While it exists, the placeholder draws an error, the
 * large-file question or a progress line, in that order of precedence.
 */
#include "workspace/loading.h"

#include "config/settings.h"
#include "text/utf8.h"
#include "config/theme.h"
#include "sys/file_read.h"
#include "ui/theme_colors.h"

#include <gui/task.h>

#include <fmt/format.h>

#include <limits>

namespace kiv::workspace {

namespace fs = std::filesystem;

namespace {

// A path such as "/" has no filename part, so the whole path stands in and messages still name
// something.
std::string name_of(const fs::path& path) {
    std::string name = path.filename().string();
    return name.empty() ? path.string() : name;
}

} // namespace

Result<LoadOutcome> load_document(const LoadRequest& request) {
    if (request.cancelled->load())
        return LoadOutcome{LoadCancelled{}};
    // Non-blocking: opening a FIFO without a writer must not wait for one. A file that grows
    // while it is read is held to the same limit. The bytes are decoded into the rope as they
    // arrive, so the file is never held whole beside it.
    text::BufferBuilder builder;
    // TRY returns a failed read to the caller at once. The other results come back as a kind and
    // are told apart below, after the builder may already have taken some pieces.
    sys::FileRead read = TRY(sys::read_regular_file(
        request.path,
        {.max_bytes =
             request.allow_large ? std::numeric_limits<std::uint64_t>::max() : LARGE_FILE_BYTES,
         .name_the_step = true},
        [&](std::string_view piece) { builder.append(piece); }));
    if (read.kind == sys::FileRead::NotRegular)
        return fail(name_of(request.path) + " is not a regular file");
    if (read.kind == sys::FileRead::TooLarge)
        return LoadOutcome{TooLarge{read.size}};
    // The flag may have been set during a long read; checking again spares finishing a buffer that
    // nobody waits for.
    if (request.cancelled->load())
        return LoadOutcome{LoadCancelled{}};

    text::Buffer buffer = builder.finish();
    // Only the first bad byte is reported, as an offset from the start of the file.
    if (std::optional<std::size_t> bad = builder.first_invalid())
        buffer.read_only_reason = name_of(request.path) +
                                  " is not valid UTF-8 (first invalid byte at offset " +
                                  std::to_string(*bad) +
                                  "); it is opened read-only so that saving cannot replace "
                                  "its bytes";
    buffer.path = request.path;
    return LoadOutcome{std::move(buffer)};
}

gui::BackgroundTask<Result<LoadOutcome>> start_load(gui::App& app, LoadRequest request) {
    // The task owns the request, so the path outlives the caller, while the shared flag can still
    // be set from the UI thread.
    return app.background([request = std::move(request)] { return load_document(request); });
}

// Divides by 1024 twice and keeps one decimal: 314572800 bytes read as "300.0 MB".
std::string large_file_question(const fs::path& path, std::uint64_t size) {
    return fmt::format("{} is {:.1f} MB. Open it anyway?", name_of(path),
                       static_cast<double>(size) / (1024.0 * 1024.0));
}

LoadingFile::LoadingFile(fs::path p, OpenTarget t, std::optional<recovery::Snapshot> snapshot,
                         gui::FocusHandle focus)
    : target(std::move(t)), path(std::move(p)), pending_snapshot(std::move(snapshot)),
      focus_handle(std::move(focus)), cancelled(std::make_shared<std::atomic<bool>>(false)) {}

LoadingFile::~LoadingFile() {
    // A load that holds this flag returns LoadCancelled at its next check; a read in progress is
    // not interrupted by it.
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

// Empty for a path without a usable last part, including "." and "..". File names may hold
// arbitrary bytes, so the name is sanitized before it is shown as text.
std::string LoadingFile::title() const {
    fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..")
        return {};
    return text::utf8::sanitize(name.string());
}

gui::ElementPtr LoadingFile::render(gui::Window&, gui::Context<LoadingFile>& cx) {
    gui::App& app = cx.app();
    std::shared_ptr<const theme::Theme> th = settings::Settings::theme_or_default(app);
    const theme::Theme& t = *th;
    gui::Div root;
    root.track_focus(focus_handle)
        .size_full()
        .flex_col()
        .items_center()
        .justify_center()
        .gap(gui::rem(0.5f))
        .bg(ui::to_color(t.editor_background));
    // An error wins over a pending size question, so a failed retry of a large file shows its
    // message even if too_large is still set.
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
                    // The view starts no read itself; it emits the event and leaves the retry to
                    // whoever subscribed.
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
