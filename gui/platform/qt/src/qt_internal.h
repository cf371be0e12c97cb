// Internals of the Qt platform shared by its source files.
#pragma once

#include "gui/qt/qt_platform.h"
#include "gui/thread_pool.h"

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QRawFont>
#include <QTextLayout>
#include <QWidget>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

class QMenuBar;
class QTimer;

namespace gui::qt {

class QtPlatform;
class QtWindow;

inline QColor to_qcolor(const Color& c) {
    uint32_t v = c.to_rgb();
    return QColor(int(v >> 16) & 0xff, int(v >> 8) & 0xff, int(v) & 0xff,
                  int(std::lround(std::clamp(c.a, 0.f, 1.f) * 255)));
}
inline QString to_qstring(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}
inline std::string to_std(const QString& s) {
    return s.toStdString();
}

// A paint device that only reports 72 dpi, so point sizes equal pixel sizes in layouts.
class ReferenceDevice : public QPaintDevice {
public:
    QPaintEngine* paintEngine() const override { return nullptr; }

protected:
    int metric(PaintDeviceMetric m) const override;
};

// Faces, metrics and shaping through Qt's font database and text layout.
class QtText : public PlatformText {
public:
    QtText();
    ~QtText() override;
    Result<void> add_fonts(std::span<const std::span<const std::byte>> fonts) override;
    FontId resolve(const Font& font) override;
    std::string family(FontId id) override;
    FontMetrics metrics(FontId id, float size) override;
    Result<float> advance(FontId id, float size, char32_t c) override;
    PlatformShaped shape(std::string_view text, float size,
                         std::span<const PlatformRun> runs) override;
    void shape_ahead(std::span<const Ahead> lines, float size) override;
    // The face of `id` at `size` px for painting.
    const QRawFont& raw_font(FontId id, float size);
    // Whether lines of plain text reuse the glyphs of runs shaped before (on by default).
    void set_run_cache(bool on) {
        run_cache_on_ = on;
        pieces_.clear();
        old_pieces_.clear();
    }

private:
    struct Face {
        QFont request;    // the family list and style to shape with
        QRawFont raw;     // the primary face at the reference size
        std::string name; // the face's family
    };
    struct RequestKey {
        std::string family;
        std::vector<std::string> fallbacks;
        uint16_t weight;
        bool italic;
        bool operator==(const RequestKey&) const = default;
    };
    FontId face_for(const QRawFont& raw, const QFont& request);
    // The face `id` (the default face when unknown) at `size` px, to shape with.
    QFont shaping_font(FontId id, float size);
    // One format range per run of `text`, over the UTF-16 units of `unit_of_byte`.
    QList<QTextLayout::FormatRange> format_ranges(std::string_view text, float size,
                                                  std::span<const PlatformRun> runs,
                                                  std::span<const uint32_t> unit_of_byte);
    struct RunFace {
        FontId font;
        bool missing; // no installed face has the run's glyphs: draw the face's missing glyph
    };
    // The face to draw a glyph run in; `first_byte` is its first glyph's byte index.
    RunFace run_face(const QGlyphRun& run, size_t first_byte, std::span<const PlatformRun> runs,
                     FontId first, float size);
    // What run_face asks of a face, the same every time for one face: kept per face, since asking
    // reads font tables and names, many times a row.
    struct FaceFacts {
        QRawFont raw;
        bool installed = false;
        QString key; // for installed faces
    };
    const FaceFacts& facts_of(const QRawFont& raw);
    // A styled run shaped on its own (Qt shapes each format range apart): its glyphs with x and
    // byte index from the run's start. `usable` when it has one glyph per byte in its own face.
    struct Piece {
        std::vector<Glyph> glyphs;
        FontId font = 0;
        QRawFont engine; // the face Qt shaped it in at the size
        qreal advance = 0;
        bool usable = false;
    };
    // A line of printable ASCII whose runs are all known (or shaped now, the new ones together)
    // put together from its runs' pieces; nothing when a run is not usable.
    std::optional<PlatformShaped> shape_from_pieces(std::string_view text, float size,
                                                    std::span<const PlatformRun> runs);
    // The key of each run of a line that may be put together from pieces (empty for empty
    // runs), and whether the line has letters; false when it may not.
    bool piece_keys(std::string_view text, float size, std::span<const PlatformRun> runs,
                    std::vector<std::string>& keys, std::vector<FontId>& fonts, bool& latin);
    void shape_pieces(std::span<const std::pair<std::string, std::string_view>> missing,
                      std::span<const FontId> fonts, float size, bool latin);
    const Piece* find_piece(const std::string& key);
    // A full current generation becomes the old one (the old one is dropped); whether it did.
    bool turn_piece_generation();
    bool run_cache_on_ = true;
    // Two generations bound the pieces kept: the current fills to a limit, then becomes the old.
    std::unordered_map<std::string, Piece> pieces_, old_pieces_;
    QString map_family(const std::string& family);
    // The desktop's UI and monospace families, resolved on first use.
    const QString& ui_family();
    const QString& mono_family();
    std::vector<FaceFacts> facts_;
    std::vector<Face> faces_;
    std::vector<std::pair<RequestKey, FontId>> requests_;
    QHash<QString, FontId> by_face_;
    QHash<quint64, QRawFont> sized_;
    QHash<quint64, QFont> shaping_; // shaping_font's answers by face and size
    std::unordered_map<uint64_t, float> advances_;
    ReferenceDevice device_;
    std::optional<QString> ui_family_, mono_family_;
};

// Replays a Scene with QPainter.
class ScenePainter {
public:
    ScenePainter(QtText& text,
                 std::function<std::optional<std::vector<std::byte>>(std::string_view)> load)
        : text_(text), load_(std::move(load)) {}
    // Paints `scene` on `p` (logical coordinates) for a device of `scale` pixels per point.
    void paint(QPainter& p, const Scene& scene, float scale, QRectF viewport);
    // Renders `scene` into an image of `size` logical pixels at `scale`.
    QImage render(const Scene& scene, Size size, float scale, QColor background);
    void set_loader(std::function<std::optional<std::vector<std::byte>>(std::string_view)> load) {
        load_ = std::move(load);
        sprites_.clear();
    }

private:
    void quad(QPainter& p, const Quad& q, float scale);
    void shadow(QPainter& p, const ShadowPrim& s, float scale);
    void underline(QPainter& p, const Underline& u);
    void glyphs(QPainter& p, const GlyphRun& g);
    void sprite(QPainter& p, const MonoSprite& m, float scale);
    void image(QPainter& p, const ImagePrim& m);
    void mesh(QPainter& p, const Mesh& m);
    const QImage* icon_mask(const MonoSprite& m, int w, int h);
    const QPen& pen(QColor c);

    QtText& text_;
    std::function<std::optional<std::vector<std::byte>>(std::string_view)> load_;
    std::vector<quint32> glyph_ids_;
    std::vector<QPointF> glyph_pos_;
    QGlyphRun run_;
    std::unordered_map<QRgb, QPen> pens_;
    std::map<const Image*, std::pair<std::weak_ptr<const Image>, QImage>> images_;
    std::map<std::tuple<std::string, int, int>, QImage> masks_;
    std::map<std::tuple<std::string, int, int, QRgb>, QImage> sprites_;
    std::map<std::vector<int>, QImage> shadows_;
};

class Canvas;

// One native window: a top-level widget holding a menu bar and the painted canvas.
class QtWindow : public PlatformWindow {
public:
    QtWindow(QtPlatform& p, const WindowOptions& o, PlatformWindowEvents ev, int number);
    ~QtWindow() override;
    Rect bounds() const override;
    Size content_size() const override;
    float scale_factor() const override;
    Appearance appearance() const override;
    bool is_active() const override;
    Point mouse_position() const override;
    void set_title(std::string_view title) override;
    void activate() override;
    void resize(Size content) override;
    void toggle_maximized() override;
    void minimize() override;
    void request_frame() override;
    void present(const Scene& scene) override;
    void present_region(const Scene& scene, Rect damage) override;
    void set_cursor(CursorStyle style) override;
    void text_input_changed() override;
    void set_menus(const std::vector<Menu>& menus) override;
    void close() override;
    Result<void> capture_png(const Scene& scene, const std::string& path) override;

    QtPlatform& platform() { return platform_; }
    PlatformWindowEvents& events() { return events_; }
    const Scene* scene() const { return scene_; }
    QWidget* top() const { return top_; }
    Canvas* canvas() const { return canvas_; }
    QWidget* canvas_widget() const;
    QMenuBar* menu_bar() const { return menu_bar_; }
    CursorStyle cursor() const { return cursor_; }
    int number() const { return number_; }
    // Called by the canvas.
    void draw_now();
    // Shows the scene to disk when GUI_CAPTURE_DIR is set.
    void capture(const Scene& scene);
    // What a frame drawn inside a paint event changed, for the next one to paint when the
    // event's own region misses it; forgotten once taken.
    std::optional<QRect> take_late_damage() { return std::exchange(late_damage_, std::nullopt); }
    void notify_resized();
    // Shrinks the window to the screen's free area where it is larger, and centres it there.
    void fit_to_screen(bool center, bool frameless);
    void notify_active(bool a);
    void notify_appearance(Appearance a);

private:
    QtPlatform& platform_;
    PlatformWindowEvents events_;
    std::optional<QRect> late_damage_;
    QPointer<QWidget> top_;
    Canvas* canvas_ = nullptr;     // a child of top_
    QMenuBar* menu_bar_ = nullptr; // a child of top_
    const Scene* scene_ = nullptr;
    bool frame_pending_ = false;
    bool active_ = false;
    CursorStyle cursor_ = CursorStyle::Arrow;
    Size last_size_;
    float last_scale_ = 0;
    int number_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The Qt platform.
class QtPlatform : public Platform {
public:
    explicit QtPlatform(QtOptions options);
    ~QtPlatform() override;
    void set_events(PlatformEvents events) override { events_ = std::move(events); }
    int run(std::function<void()> on_launched) override;
    void quit() override;
    Instant now() const override;
    void dispatch_main(std::function<void()> f) override;
    void dispatch_background(std::function<void()> f) override;
    void set_timer(std::optional<Instant> deadline) override;
    std::unique_ptr<PlatformWindow> open_window(const WindowOptions& options,
                                                PlatformWindowEvents events) override;
    PlatformText& text() override { return text_; }
    Duration double_click_interval() const override;
    void write_clipboard(const ClipboardContent& content) override;
    std::optional<ClipboardContent> read_clipboard() override;
    void write_primary_selection(std::string_view text) override;
    std::optional<std::string> read_primary_selection() override;
    void set_menus(const std::vector<Menu>& menus) override { menus_ = menus; }
    void prompt_for_paths(
        const PathRequest& r,
        std::function<void(Result<std::optional<std::vector<std::string>>>)> done) override;
    void
    prompt_for_save_path(const std::string& dir, std::optional<std::string> name,
                         std::function<void(Result<std::optional<std::string>>)> done) override;
    void open_url(std::string_view url) override;
    void reveal_path(const std::string& path) override;
    std::string executable_path() const override;
    void activate(bool ignoring_other_apps) override;
    void hide() override;
    void hide_others() override {}
    void show_all() override;
    void set_app_icon(std::span<const std::byte> png) override;
    Result<std::shared_ptr<const Image>> decode_image(std::span<const std::byte> bytes) override;
    Result<std::shared_ptr<const Image>> render_svg(std::span<const std::byte> svg,
                                                    SizeOf<uint32_t> size) override;

    void set_assets(Assets a) { painter_.set_loader(std::move(a.load)); }
    ScenePainter& painter() { return painter_; }
    QtText& qt_text() { return text_; }
    const PlatformEvents& events() const { return events_; }
    Appearance appearance() const { return appearance_; }
    std::vector<QtWindow*>& windows() { return windows_; }
    const std::vector<Menu>& menus() const { return menus_; }
    void drain_main();
    void appearance_maybe_changed();

private:
    QtOptions options_;
    PlatformEvents events_;
    QtText text_;
    ScenePainter painter_;
    std::unique_ptr<ThreadPool> pool_;
    std::mutex main_mutex_;
    std::deque<std::function<void()>> main_;
    bool wake_posted_ = false;
    QObject* waker_ = nullptr;
    QTimer* timer_ = nullptr;
    std::vector<QtWindow*> windows_;
    std::vector<Menu> menus_;
    // The primary selection where the desktop has none (Wayland without it, offscreen).
    std::optional<std::string> primary_;
    Appearance appearance_ = Appearance::Light;
    bool quit_ = false;
    int next_window_ = 1;
    std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();
};

// Keystrokes from Qt key events (none for bare modifier keys).
std::optional<Keystroke> keystroke_from_qt(int key, Qt::KeyboardModifiers mods, const QString& text,
                                           bool repeat);
// The Qt key and modifiers for a keystroke (tests synthesize native events with them).
std::pair<int, Qt::KeyboardModifiers> qt_key_for(const Keystroke& k);
Modifiers modifiers_from_qt(Qt::KeyboardModifiers m);
// The appearance the desktop palette implies.
Appearance desktop_appearance();

} // namespace gui::qt
