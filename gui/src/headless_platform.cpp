// A windowless platform for tools and model code that use tasks, timers and the pool without UI.
#include "gui/app.h"
#include "gui/platform.h"
#include "gui/scene.h"
#include "gui/text.h"
#include "gui/thread_pool.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace gui {

namespace {

// Fixed metrics: 0.6 em per code point, 1.2 em for wide ones.
class FixedText : public PlatformText {
public:
    // Reports success without reading the font data, because the metrics below never depend on it.
    Result<void> add_fonts(std::span<const std::span<const std::byte>>) override { return {}; }
    FontId resolve(const Font&) override { return 1; }
    std::string family(FontId) override { return ".SystemUIFont"; }
    // The values scale with the size, except that the fifth is held at 1 or more: at size 10, 0.05
    // * 10 would give 0.5, so 1 is used.
    FontMetrics metrics(FontId, float size) override {
        return FontMetrics{0.8f * size, 0.2f * size, 0, 0.1f * size, std::max(1.f, 0.05f * size),
                           0.3f * size};
    }
    // Zero-width is tested before wide, so such a code point adds nothing. At size 10 an ordinary
    // code point advances 6 and a wide one 12.
    Result<float> advance(FontId, float size, char32_t c) override {
        return is_zero_width(c) ? 0.f : (is_wide(c) ? 1.2f : 0.6f) * size;
    }
    // Walks the text once, taking r.len bytes for each run and placing each glyph at the width
    // gathered so far. At size 10, "ab" in one run puts glyphs at 0 and 6 and ends with width 12.
    PlatformShaped shape(std::string_view text, float size,
                         std::span<const PlatformRun> runs) override {
        PlatformShaped out;
        size_t pos = 0;
        for (auto& r : runs) {
            PlatformShapedRun run{r.font, {}};
            // Clamped, so run lengths that add up to more than the text cannot read past its end.
            size_t end = std::min(text.size(), pos + r.len);
            while (pos < end) {
                size_t start = pos;
                char32_t c = decode_utf8(text, pos);
                run.glyphs.push_back({uint32_t(c), out.width, start});
                // Dereferenced unchecked because advance above returns a value for any input.
                out.width += *advance(r.font, size, c);
            }
            out.runs.push_back(std::move(run));
        }
        return out;
    }
};

class HeadlessPlatform : public Platform {
public:
    void set_events(PlatformEvents e) override { events_ = std::move(e); }
    // Calls on_launched on the calling thread, then runs main-queue work and due timers there one
    // at a time until quit. Between them it sleeps on cv_, and it rechecks every condition after
    // each wake, so spurious wakes do no harm.
    int run(std::function<void()> on_launched) override {
        on_launched();
        for (;;) {
            std::function<void()> f;
            {
                std::unique_lock l(mutex_);
                for (;;) {
                    // Tested before the queue, so functions still queued at quit are not run.
                    if (quit_)
                        return 0;
                    if (!queue_.empty())
                        break;
                    if (deadline_ && now() >= *deadline_)
                        break;
                    if (deadline_)
                        cv_.wait_until(l, std::chrono::steady_clock::time_point(
                                              deadline_->time_since_epoch()));
                    else
                        cv_.wait(l);
                }
                // Due timers go first: a main queue that never empties must not starve them.
                if (deadline_ && now() >= *deadline_) {
                    // A deadline fires once. It is cleared before the callback runs, so the
                    // callback can set the next one without having it erased.
                    deadline_.reset();
                    f = [this] {
                        if (events_.timers_due)
                            events_.timers_due();
                    };
                } else {
                    f = std::move(queue_.front());
                    queue_.pop_front();
                }
            }
            // Called after the lock's scope ends: f may call dispatch_main, set_timer or quit,
            // which lock the same non-recursive mutex.
            f();
        }
    }
    // The flag is never reset. A quit from within on_launched therefore makes run return 0 before
    // it takes any queued work.
    void quit() override {
        std::lock_guard l(mutex_);
        quit_ = true;
        cv_.notify_all();
    }
    // Counts from the steady clock's epoch, which lets run turn a deadline back into a
    // steady_clock time point for wait_until.
    Instant now() const override {
        return Instant(std::chrono::duration_cast<Duration>(
            std::chrono::steady_clock::now().time_since_epoch()));
    }
    void dispatch_main(std::function<void()> f) override {
        std::lock_guard l(mutex_);
        queue_.push_back(std::move(f));
        cv_.notify_all();
    }
    void dispatch_background(std::function<void()> f) override { pool_.submit(std::move(f)); }
    // Replaces the earlier deadline, and nullopt cancels it. The notify makes a sleeping run
    // recompute how long to wait.
    void set_timer(std::optional<Instant> deadline) override {
        std::lock_guard l(mutex_);
        deadline_ = deadline;
        cv_.notify_all();
    }
    std::unique_ptr<PlatformWindow> open_window(const WindowOptions&,
                                                PlatformWindowEvents) override {
        return nullptr;
    }
    PlatformText& text() override { return text_; }
    // The clipboard and the primary selection are kept in memory inside this object and do not
    // reach the desktop's own.
    void write_clipboard(const ClipboardContent& c) override { clipboard_ = c; }
    std::optional<ClipboardContent> read_clipboard() override { return clipboard_; }
    void write_primary_selection(std::string_view text) override { primary_ = std::string(text); }
    std::optional<std::string> read_primary_selection() override { return primary_; }
    void set_menus(const std::vector<Menu>&) override {}
    void prompt_for_paths(
        const PathRequest&,
        std::function<void(Result<std::optional<std::vector<std::string>>>)> done) override {
        // Runs before prompt_for_paths returns, so the caller's state must be ready for done by
        // the time it makes the call.
        done(fail("no file dialogs without windows"));
    }
    void
    prompt_for_save_path(const std::string&, std::optional<std::string>,
                         std::function<void(Result<std::optional<std::string>>)> done) override {
        done(fail("no file dialogs without windows"));
    }
    void open_url(std::string_view) override {}
    void reveal_path(const std::string&) override {}
    std::string executable_path() const override {
        std::error_code error;
        // The error_code overload reports failure through error instead of throwing, and the
        // caller then gets an empty string.
        std::string path = std::filesystem::read_symlink("/proc/self/exe", error).native();
        return error ? std::string() : path;
    }
    void activate(bool) override {}
    void hide() override {}
    void hide_others() override {}
    void show_all() override {}
    void set_app_icon(std::span<const std::byte>) override {}
    Result<std::shared_ptr<const Image>> decode_image(std::span<const std::byte>) override {
        return fail("no image codecs without a windowing backend");
    }
    Result<std::shared_ptr<const Image>> render_svg(std::span<const std::byte>,
                                                    SizeOf<uint32_t>) override {
        return fail("no SVG renderer without a windowing backend");
    }

private:
    PlatformEvents events_;
    FixedText text_;
    // Guards queue_, deadline_ and quit_, which dispatch_main, set_timer and quit change while run
    // may be waiting. Each of them notifies cv_ after its change.
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::optional<Instant> deadline_;
    bool quit_ = false;
    std::optional<ClipboardContent> clipboard_;
    std::optional<std::string> primary_;
    // Declared last so that it is destroyed first, while the mutex and queue that background work
    // may post to still exist.
    ThreadPool pool_;
};

} // namespace

std::unique_ptr<App> App::windowless() {
    return std::make_unique<App>(std::make_unique<HeadlessPlatform>());
}

} // namespace gui
