/*
 * Puts a window on screen with two Qt widgets: a top-level Frame and, below an optional menu bar,
 * a Canvas that turns Qt input into core events and paints the scene presented last. A frame
 * request is queued to the canvas and ends in draw_now, which reports a changed size before it
 * runs the draw callback. Presenting stores a pointer to the scene and schedules a paint, and a
 * paint event first runs a draw that is still pending. Both widgets point back to the window, so
 * close() must detach them before they are deleted later by the event loop.
 */
#include "qt_internal.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeySequence>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdlib>

namespace gui::qt {

namespace {

// A button without a counterpart gives no value; press and release handlers then still record the
// pointer position but send no event.
std::optional<MouseButton> button_of(Qt::MouseButton b) {
    switch (b) {
    case Qt::LeftButton:
        return MouseButton::Left;
    case Qt::RightButton:
        return MouseButton::Right;
    case Qt::MiddleButton:
        return MouseButton::Middle;
    case Qt::BackButton:
        return MouseButton::Back;
    case Qt::ForwardButton:
        return MouseButton::Forward;
    default:
        return std::nullopt;
    }
}

// A move event carries a single button, so the first match in list order wins: with left and right
// both held, the result is Left.
std::optional<MouseButton> held_button(Qt::MouseButtons bs) {
    for (auto b :
         {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton, Qt::BackButton, Qt::ForwardButton})
        if (bs.testFlag(b))
            return button_of(b);
    return std::nullopt;
}

Point point_of(QPointF p) {
    return {float(p.x()), float(p.y())};
}

Qt::CursorShape shape_of(CursorStyle c) {
    switch (c) {
    case CursorStyle::Arrow:
        return Qt::ArrowCursor;
    case CursorStyle::IBeam:
        return Qt::IBeamCursor;
    case CursorStyle::PointingHand:
        return Qt::PointingHandCursor;
    case CursorStyle::ResizeLeftRight:
        return Qt::SizeHorCursor;
    case CursorStyle::ResizeColumn:
        return Qt::SplitHCursor;
    case CursorStyle::ResizeRow:
        return Qt::SplitVCursor;
    }
    return Qt::ArrowCursor;
}

} // namespace

// The top-level widget: activation, close requests, palette changes.
class Frame : public QWidget {
public:
    explicit Frame(QtWindow* owner) : owner_(owner) {}
    // Stops telling the window, which is closing, of the frame's events.
    void detach() { owner_ = nullptr; }

protected:
    // The base class gets the event in every case, also after the window has detached. Repeated
    // activation events are harmless because notify_active drops a state it already reported.
    void changeEvent(QEvent* e) override {
        if (owner_ && e->type() == QEvent::ActivationChange)
            owner_->notify_active(isActiveWindow());
        if (owner_ && (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange))
            owner_->platform().appearance_maybe_changed();
        QWidget::changeEvent(e);
    }
    void closeEvent(QCloseEvent* e) override {
        // The app decides; the window goes away when the app closes it.
        e->ignore();
        // The callbacks run from the event loop, after Qt has finished with the close event,
        // because they may close this very window. The window can also go away before the queued
        // call runs, hence the fresh check of owner_ inside it.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!owner_)
                    return;
                auto& ev = owner_->events();
                // Without a should_close callback the request counts as granted; a callback that
                // returns false keeps the window open and closed is not called.
                if (ev.should_close && !ev.should_close())
                    return;
                if (ev.closed)
                    ev.closed();
            },
            Qt::QueuedConnection);
    }

private:
    // Not owned; null once the window has closed.
    QtWindow* owner_;
};

// The painted content: input goes to the core, paint replays the last scene.
class Canvas : public QWidget {
public:
    Canvas(QtWindow* owner, QWidget* parent) : QWidget(parent), owner_(owner) {
        setAttribute(Qt::WA_InputMethodEnabled);
        // Qt no longer erases the background before a paint, so paintEvent has to fill the whole
        // region itself.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::StrongFocus);
        // Without tracking, Qt reports moves only while a button is down, and hovering would go
        // unnoticed.
        setMouseTracking(true);
    }
    // Stops handing input and paints to the window, which is closing.
    void detach() { owner_ = nullptr; }
    // Draws the window's frame now, unless the window closed meanwhile.
    void draw_owner() {
        // The queued call from request_frame lands here. If a paint event already drew the pending
        // frame, draw_now finds nothing to do.
        if (owner_)
            owner_->draw_now();
    }
    // Whether a paint event runs: damage then waits for the next one.
    bool painting() const { return in_paint_; }
    // Where the pointer was last.
    Point mouse() const { return mouse_; }
    // Whether the input method has preedit text in the client.
    bool composing() const { return composing_; }
    // Clears only the flag; the caller resets the input method itself.
    void end_composition() { composing_ = false; }

protected:
    // Tab and Backtab are passed to keyPressEvent directly, because QWidget::event would use them
    // to move the focus.
    bool event(QEvent* e) override {
        // Tab belongs to the keymap, not to widget focus chains.
        if (e->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(e);
            if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
                keyPressEvent(k);
                return true;
            }
        }
        // Accepting this event makes Qt deliver the key as a normal key press instead of matching
        // it against shortcuts. Ignoring it leaves the menu bar free to react to its mnemonic.
        if (e->type() == QEvent::ShortcutOverride) {
            // Every key goes to the keymap first, but Alt and a menu's letter open that menu.
            if (opens_menu(static_cast<QKeyEvent*>(e)))
                e->ignore();
            else
                e->accept();
            return true;
        }
        // Another screen can have another scale while the size in logical pixels stays the same,
        // so no resize event would report it.
        if (owner_ && e->type() == QEvent::ScreenChangeInternal)
            owner_->notify_resized();
        return QWidget::event(e);
    }
    void paintEvent(QPaintEvent* e) override {
        if (!owner_)
            return;
        // While this is set, present and present_region record their damage in late_damage_
        // instead of asking for another paint.
        in_paint_ = true;
        // Done even when no frame is pending: a resized callback that requests a frame gets it
        // drawn by the next line, within this same paint.
        owner_->notify_resized();
        owner_->draw_now();
        in_paint_ = false;
        // Only the damaged part: Qt clips the painter to it and keeps the rest of the window.
        const QRect region = e->rect();
        // Damage presented during this event is painted below if it lies inside the region.
        // Otherwise the clip would cut it off, so it is scheduled again: with a region of rows 0
        // to 49 and damage in rows 40 to 59, all of rows 40 to 59 get another paint.
        if (auto late = owner_->take_late_damage(); late && !region.contains(*late))
            update(*late);
        QPainter p(this);
        bool dark = owner_->appearance() == Appearance::Dark;
        p.fillRect(region, dark ? QColor(0x1e, 0x1e, 0x1e) : QColor(Qt::white));
        // There is no scene before the first present, and the plain background stays visible until
        // then.
        if (auto* s = owner_->scene())
            owner_->platform().painter().paint(p, *s, float(devicePixelRatioF()), QRectF(region));
    }
    void resizeEvent(QResizeEvent*) override {
        if (owner_)
            owner_->notify_resized();
    }
    // Whether the key is Alt and the mnemonic of one of the menu bar's menus.
    bool opens_menu(QKeyEvent* k) const {
        QMenuBar* bar = owner_ ? owner_->menu_bar() : nullptr;
        // The modifiers must be exactly Alt, apart from the keypad flag, so Alt+Shift and a letter
        // goes to the keymap.
        if (!bar || (k->modifiers() & ~Qt::KeypadModifier) != Qt::AltModifier)
            return false;
        const QKeySequence pressed(k->keyCombination());
        // The mnemonic of a title such as "&File" is the sequence Alt+F, which is compared with
        // the pressed combination.
        for (QAction* a : bar->actions())
            if (QKeySequence::mnemonic(a->text()) == pressed)
                return true;
        return false;
    }
    void keyPressEvent(QKeyEvent* e) override {
        e->accept();
        // F10 opens the first menu, as on Linux desktops.
        if (QMenuBar* bar = owner_ ? owner_->menu_bar() : nullptr;
            bar && e->key() == Qt::Key_F10 && (e->modifiers() & ~Qt::KeypadModifier) == 0 &&
            !bar->actions().isEmpty()) {
            bar->setActiveAction(bar->actions().first());
            return;
        }
        if (!owner_ || !owner_->events().input)
            return;
        // A key that does not translate into a keystroke is dropped here, although the event stays
        // accepted and does not travel on to the frame.
        if (auto k = keystroke_from_qt(e->key(), e->modifiers(), e->text(), e->isAutoRepeat()))
            owner_->events().input(KeyDownEvent{*k});
    }
    // Qt can report a release between the repeats of a held key. Skipping those leaves one
    // KeyUpEvent, sent when the key really goes up.
    void keyReleaseEvent(QKeyEvent* e) override {
        e->accept();
        // Auto-repeat sends presses only.
        if (e->isAutoRepeat() || !owner_ || !owner_->events().input)
            return;
        if (auto k = keystroke_from_qt(e->key(), e->modifiers(), e->text(), false))
            owner_->events().input(KeyUpEvent{*k});
    }
    void mousePressEvent(QMouseEvent* e) override { press(e); }
    // Qt sends this event in place of the second press of a double click, so without the
    // forwarding the core would see a release with no press before it.
    void mouseDoubleClickEvent(QMouseEvent* e) override { press(e); }
    void press(QMouseEvent* e) {
        e->accept();
        auto b = button_of(e->button());
        // Stored before the event is sent, so that a handler asking for mouse_position() gets the
        // position of this press.
        mouse_ = point_of(e->position());
        if (b && owner_ && owner_->events().input)
            owner_->events().input(MouseDown{*b, mouse_, modifiers_from_qt(e->modifiers()), 1});
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        e->accept();
        auto b = button_of(e->button());
        mouse_ = point_of(e->position());
        if (b && owner_ && owner_->events().input)
            owner_->events().input(MouseUp{*b, mouse_, modifiers_from_qt(e->modifiers()), 1});
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        e->accept();
        mouse_ = point_of(e->position());
        if (owner_ && owner_->events().input)
            owner_->events().input(
                MouseMove{mouse_, held_button(e->buttons()), modifiers_from_qt(e->modifiers())});
    }
    // While a button is held the move is withheld, since a drag goes on outside the window.
    // Otherwise a point far outside clears any hover; mouse_ itself keeps the last real position.
    void leaveEvent(QEvent*) override {
        // Off the window nothing is hovered.
        if (owner_ && owner_->events().input && !QGuiApplication::mouseButtons())
            owner_->events().input(MouseMove{Point{-1e6f, -1e6f}, std::nullopt, {}});
    }
    void wheelEvent(QWheelEvent* e) override {
        e->accept();
        if (!owner_ || !owner_->events().input)
            return;
        ScrollDelta d;
        // Devices that report exact pixels are taken at their word; the others report only an
        // angle, which is converted into lines.
        if (!e->pixelDelta().isNull()) {
            d = PixelDelta{float(e->pixelDelta().x()), float(e->pixelDelta().y())};
        } else {
            // One wheel notch is an angle of 120. With 3 lines per notch, an angle of -120 gives
            // -3 lines and a finer step of 40 gives 1 line; fractions are kept.
            float lines = float(QApplication::wheelScrollLines());
            d = LineDelta{float(e->angleDelta().x()) / 120 * lines,
                          float(e->angleDelta().y()) / 120 * lines};
        }
        mouse_ = point_of(e->position());
        owner_->events().input(ScrollWheel{mouse_, d, modifiers_from_qt(e->modifiers())});
    }
    // One event can both commit text and start a new preedit, so the commit is applied first and
    // the preedit is marked afterwards. A preedit that is empty ends the composition.
    void inputMethodEvent(QInputMethodEvent* e) override {
        e->accept();
        if (!owner_ || !owner_->events().text_input)
            return;
        PlatformInputHandler& h = *owner_->events().text_input;
        // Read before any edit, since the replacement below is computed from where the composed
        // text stood.
        auto marked = h.marked_range();
        QString commit = e->commitString(), preedit = e->preeditString();
        // A replacement length with an empty commit string is a plain deletion and has to pass
        // here too.
        if (!commit.isEmpty() || e->replacementLength() > 0) {
            std::optional<Utf16Range> range;
            // The replacement is relative to the start of the marked text or, without one, of the
            // selection. With the caret at 10, a start of -3 and a length of 3 give the range 7 to
            // 10. A start before the document is clamped to 0.
            if (e->replacementLength() > 0 || e->replacementStart() != 0) {
                auto sel = h.selected_range();
                long base = long(marked ? marked->start : sel ? sel->first.start : 0);
                long start = std::max(0L, base + e->replacementStart());
                long end = std::max(start, start + long(e->replacementLength()));
                Utf16Range r{size_t(start), size_t(end)};
                // The composed text must go together with the replaced text: marked text at 10 to
                // 14 widens the range 7 to 10 into 7 to 14.
                if (marked)
                    r = {std::min(r.start, marked->start), std::max(r.end, marked->end)};
                range = r;
            }
            h.replace_text(range, to_std(commit));
            // The marked text is gone now. Without this reset, a deletion with an empty commit
            // would also reach the last branch and replace text a second time.
            marked.reset();
        }
        if (!preedit.isEmpty()) {
            // The caret goes to the end of the preedit unless a cursor attribute places it
            // elsewhere. It is an offset into the preedit in UTF-16 units, clamped so that it
            // cannot leave that text.
            size_t caret = size_t(preedit.size());
            for (auto& a : e->attributes())
                if (a.type == QInputMethodEvent::Cursor)
                    caret = size_t(std::clamp<int>(a.start, 0, int(preedit.size())));
            h.replace_and_mark(std::nullopt, to_std(preedit), Utf16Range{caret, caret});
            composing_ = true;
            return;
        }
        // Reached only with an empty preedit, so nothing is being composed any more.
        composing_ = false;
        if (commit.isEmpty() && marked) {
            // An empty event ends the composition and drops what was composed.
            h.replace_text(std::nullopt, "");
        }
    }
    QVariant inputMethodQuery(Qt::InputMethodQuery q) const override {
        if (!owner_ || !owner_->events().text_input)
            return QWidget::inputMethodQuery(q);
        PlatformInputHandler& h = *owner_->events().text_input;
        auto sel = h.selected_range();
        // Answered before the check below, because a missing selection is itself the answer: the
        // input method is off.
        if (q == Qt::ImEnabled)
            return bool(sel);
        if (!sel)
            return QWidget::inputMethodQuery(q);
        auto [range, reversed] = *sel;
        // A reversed selection has its caret at the start: for 5 to 9 reversed, the caret is 5 and
        // the anchor is 9.
        size_t caret = reversed ? range.start : range.end;
        size_t anchor = reversed ? range.end : range.start;
        switch (q) {
        case Qt::ImCursorRectangle: {
            auto r = h.bounds_for_range({caret, caret});
            if (!r)
                return QRectF();
            // A caret has no width of its own; at least 1 keeps the rectangle from being empty.
            return QRectF(r->origin.x, r->origin.y, std::max(1.f, r->size.width), r->size.height);
        }
        // These three share one window of text because Qt reads both positions as offsets into the
        // surrounding text; changing the window for one of them would misplace the others.
        case Qt::ImSurroundingText:
        case Qt::ImCursorPosition:
        case Qt::ImAnchorPosition: {
            // A window around the caret, never the whole document.
            size_t lo = std::min(caret, anchor), hi = std::max(caret, anchor);
            // For a caret at 5000 and an anchor at 5200 the window asked for is 4000 to 6200.
            // Positions are counted from got.start, the start of the text actually returned: if
            // that is 4000, the caret is reported as 1000.
            Utf16Range want{lo > 1000 ? lo - 1000 : 0, hi + 1000}, got;
            auto text = h.text_for_range(want, got);
            if (q == Qt::ImSurroundingText)
                return to_qstring(text.value_or(""));
            size_t at = q == Qt::ImCursorPosition ? caret : anchor;
            return int(at >= got.start ? at - got.start : 0);
        }
        case Qt::ImCurrentSelection: {
            Utf16Range got;
            return to_qstring(h.text_for_range(range, got).value_or(""));
        }
        case Qt::ImHints:
            return int(Qt::ImhNone);
        default:
            return QWidget::inputMethodQuery(q);
        }
    }

private:
    QtWindow* owner_;
    // Covers only the resize report and the draw in paintEvent, not the painting that follows.
    bool in_paint_ = false;
    // Follows the last input method event; text_input_changed compares it with the app's marked
    // range to notice a composition the app has ended.
    bool composing_ = false;
    // In canvas coordinates, so a menu bar above the canvas does not count.
    Point mouse_;
};

QtWindow::QtWindow(QtPlatform& p, const WindowOptions& o, PlatformWindowEvents ev, int number)
    : platform_(p), events_(std::move(ev)), number_(number) {
    auto* frame = new Frame(this);
    top_ = frame;
    if (o.kind == WindowKind::PopUp)
        frame->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    canvas_ = new Canvas(this, frame);
    layout->addWidget(canvas_);
    frame->setWindowTitle(to_qstring(o.title));
    // The minimum is set on the canvas, not on the frame, so a menu bar takes its height on top of
    // it.
    if (o.min_size.width > 0 || o.min_size.height > 0)
        canvas_->setMinimumSize(int(o.min_size.width), int(o.min_size.height));
    frame->resize(int(std::lround(o.size.width)), int(std::lround(o.size.height)));
    if (o.origin)
        frame->move(int(o.origin->x), int(o.origin->y));
    if (!o.resizable)
        frame->setFixedSize(frame->size());
    canvas_->setCursor(Qt::ArrowCursor);
    if (o.menu_bar && !platform_.menus().empty())
        set_menus(platform_.menus());
    // With its menu bar the window is at its full size: keep it on the screen.
    fit_to_screen(o.centered && !o.origin, o.kind == WindowKind::PopUp);
    // Content size and scale before the first frame, so it lays out at the final size.
    frame->setAttribute(Qt::WA_DontShowOnScreen, false);
    canvas_->resize(frame->size());
    // Recorded here so that notify_resized stays silent until the size or scale differs from what
    // the window started with.
    last_size_ = {float(canvas_->width()), float(canvas_->height())};
    last_scale_ = float(canvas_->devicePixelRatioF());
    if (o.show) {
        frame->show();
        if (o.focus)
            activate();
    }
}

QWidget* QtWindow::canvas_widget() const {
    return canvas_;
}

// The window may have been closed already; a second close() finds only null pointers and no entry
// to erase.
QtWindow::~QtWindow() {
    close();
}

// Does not call the closed callback, which belongs to the user's close request in
// Frame::closeEvent. The scene pointer is dropped because the scene belongs to the caller.
void QtWindow::close() {
    *alive_ = false;
    scene_ = nullptr;
    if (canvas_)
        canvas_->detach();
    canvas_ = nullptr;
    menu_bar_ = nullptr;
    if (top_) {
        // The cast holds because the constructor puts nothing but a Frame into top_.
        static_cast<Frame*>(top_.data())->detach();
        top_->hide();
        // Deletion waits for the event loop, since close() may be running inside an event handler
        // of these widgets. The canvas and the menu bar are children of the frame and go with it.
        top_->deleteLater();
        top_ = nullptr;
    }
    std::erase(platform_.windows(), this);
}

// Renders the given scene afresh at the content size and scale instead of grabbing the screen, so
// the menu bar is not in the picture and the window need not be visible.
Result<void> QtWindow::capture_png(const Scene& scene, const std::string& path) {
    const bool dark = appearance() == Appearance::Dark;
    QImage img = platform_.painter().render(scene, content_size(), scale_factor(),
                                            dark ? QColor(0x1e, 0x1e, 0x1e) : QColor(Qt::white));
    if (!img.save(to_qstring(path), "PNG"))
        return fail("could not write " + path);
    return {};
}

Rect QtWindow::bounds() const {
    if (!top_)
        return {};
    // Includes the window manager's frame, so it can be larger than content_size().
    QRect g = top_->frameGeometry();
    return {{float(g.x()), float(g.y())}, {float(g.width()), float(g.height())}};
}

Size QtWindow::content_size() const {
    // After close() the last reported size still answers.
    if (!canvas_)
        return last_size_;
    return {float(canvas_->width()), float(canvas_->height())};
}

float QtWindow::scale_factor() const {
    return canvas_ ? float(canvas_->devicePixelRatioF()) : last_scale_;
}

Appearance QtWindow::appearance() const {
    return platform_.appearance();
}

bool QtWindow::is_active() const {
    return top_ && top_->isActiveWindow();
}

Point QtWindow::mouse_position() const {
    return canvas_ ? canvas_->mouse() : Point{};
}

void QtWindow::set_title(std::string_view title) {
    if (top_)
        top_->setWindowTitle(to_qstring(title));
}

void QtWindow::activate() {
    if (!top_)
        return;
    // Raising alone does not bring back a minimized window.
    if (top_->isMinimized())
        top_->showNormal();
    top_->raise();
    top_->activateWindow();
    // Key and input method events go to the focused widget, which has to be the canvas rather than
    // the frame.
    if (canvas_)
        canvas_->setFocus(Qt::ActiveWindowFocusReason);
}

void QtWindow::resize(Size content) {
    if (!top_ || !canvas_)
        return;
    // Whatever the frame holds besides the canvas is kept: with a frame 624 high and a canvas 600
    // high, a request for 400 makes the frame 424 high.
    int extra = top_->height() - canvas_->height();
    top_->resize(int(std::lround(content.width)), int(std::lround(content.height)) + extra);
}

void QtWindow::toggle_maximized() {
    if (top_)
        top_->isMaximized() ? top_->showNormal() : top_->showMaximized();
}

void QtWindow::minimize() {
    if (top_)
        top_->showMinimized();
}

void QtWindow::request_frame() {
    // Several requests before the next draw collapse into one queued call. Qt drops that call if
    // the canvas is destroyed first.
    if (frame_pending_ || !canvas_)
        return;
    frame_pending_ = true;
    QMetaObject::invokeMethod(
        canvas_, [c = canvas_] { c->draw_owner(); }, Qt::QueuedConnection);
}

void QtWindow::draw_now() {
    if (!frame_pending_)
        return;
    // Cleared before the callback runs, so a request made while drawing queues the next frame
    // instead of being lost.
    frame_pending_ = false;
    notify_resized();
    if (events_.draw)
        events_.draw();
}

// Only the address is kept, and later paints read through it: the scene must stay alive until
// another one is presented or the window closes.
void QtWindow::present(const Scene& scene) {
    scene_ = &scene;
    // Inside a paint event the whole canvas is noted as late damage, and that event decides
    // whether it needs a further paint.
    if (canvas_ && !canvas_->painting())
        canvas_->update();
    else if (canvas_)
        late_damage_ = canvas_->rect();
    capture(scene);
}

void QtWindow::present_region(const Scene& scene, Rect damage) {
    scene_ = &scene;
    if (canvas_) {
        // Rounds outward to whole pixels so that no edge is missed: a span from 10.4 to 15.6
        // becomes 10 to 16.
        QRect r = QRectF(damage.origin.x, damage.origin.y, damage.size.width, damage.size.height)
                      .toAlignedRect();
        // Several damages within one paint event merge into the rectangle that encloses them all.
        if (!canvas_->painting())
            canvas_->update(r);
        else
            late_damage_ = late_damage_ ? late_damage_->united(r) : r;
    }
    capture(scene);
}

void QtWindow::capture(const Scene& scene) {
    // Read once per process, at the first present; later changes to the variable have no effect.
    static const char* dir = std::getenv("GUI_CAPTURE_DIR");
    if (dir && *dir) {
        QImage img = platform_.painter().render(
            scene, content_size(), scale_factor(),
            appearance() == Appearance::Dark ? QColor(0x1e, 0x1e, 0x1e) : QColor(Qt::white));
        // Each present overwrites the file, so it shows the window's latest frame, and always the
        // full scene even when only a region was damaged. The number keeps windows apart.
        img.save(QString::fromUtf8(dir) + "/window-" + QString::number(number_) + ".png", "PNG");
    }
}

void QtWindow::set_cursor(CursorStyle style) {
    if (cursor_ == style)
        return;
    cursor_ = style;
    if (canvas_)
        canvas_->setCursor(shape_of(style));
}

void QtWindow::text_input_changed() {
    // The input method serves the focused widget; for another one these notices would be about the
    // wrong text.
    if (!canvas_ || !canvas_->hasFocus())
        return;
    // The app ended a composition the input method still holds (a click, a focus change).
    if (canvas_->composing() && events_.text_input && !events_.text_input->marked_range()) {
        // Cleared before the reset, so a nested call made while the reset runs does not start
        // another one.
        canvas_->end_composition();
        QGuiApplication::inputMethod()->reset();
    }
    // Makes the input method ask inputMethodQuery again for these values, so that its popup
    // follows the caret.
    QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImSurroundingText |
                                           Qt::ImCursorPosition | Qt::ImAnchorPosition);
}

namespace {

// "ctrl-shift-s" -> "Ctrl+Shift+S", shown beside the label (never a QAction shortcut, which
// would take the key from the keymap).
QString key_caption(const std::string& stroke) {
    auto seq = Keystroke::parse_sequence(stroke);
    // A text that does not parse gives an empty caption.
    if (!seq)
        return {};
    QStringList parts;
    // The modifiers come out in this fixed order however they were written, and the strokes of a
    // longer sequence are joined with a comma.
    for (auto& k : *seq) {
        QStringList p;
        if (k.mods.control)
            p << "Ctrl";
        if (k.mods.alt)
            p << "Alt";
        if (k.mods.shift)
            p << "Shift";
        if (k.mods.super_key)
            p << "Super";
        QString key = to_qstring(k.key);
        // A single character is upper-cased, while a named key only gets a capital first letter:
        // "enter" becomes "Enter".
        if (key.size() == 1)
            key = key.toUpper();
        else if (!key.isEmpty())
            key[0] = key[0].toUpper();
        p << key;
        parts << p.join('+');
    }
    return parts.join(", ");
}

// The label with "&" before its first letter that no earlier label of the same menu (or of the
// bar, for titles) took, so that Alt and the letter opens it; a "&" of the label is doubled.
QString with_mnemonic(const std::string& label, QString& taken) {
    // With "File" labelled first as "&File", "Format" becomes "F&ormat", because f is taken. "Save
    // & Quit" becomes "&Save && Quit". A label whose letters are all taken gets no mnemonic.
    QString out;
    bool marked = false;
    for (QChar c : to_qstring(label)) {
        if (!marked && c.isLetter() && !taken.contains(c.toLower())) {
            out += '&';
            taken += c.toLower();
            marked = true;
        }
        out += c == '&' ? QStringLiteral("&&") : QString(c);
    }
    return out;
}

void fill_menu(QMenu* menu, const std::vector<MenuItem>& items, QtPlatform& platform) {
    // Every menu level starts its own set of letters, as only one level listens for them at a
    // time.
    QString taken;
    for (auto& item : items) {
        switch (item.kind) {
        case MenuItem::Kind::Separator:
            menu->addSeparator();
            break;
        case MenuItem::Kind::Services:
            break; // no services menu on this desktop
        case MenuItem::Kind::Submenu: {
            QMenu* sub = menu->addMenu(with_mnemonic(item.label, taken));
            fill_menu(sub, item.submenu, platform);
            break;
        }
        case MenuItem::Kind::Action: {
            QString text = with_mnemonic(item.label, taken);
            // A ready caption wins over one derived from the key. Qt shows the text after the tab
            // in the shortcut column without binding any key.
            if (!item.key_caption.empty())
                text += "\t" + to_qstring(item.key_caption);
            else if (!item.key_equivalent.empty())
                text += "\t" + key_caption(item.key_equivalent);
            QAction* a = menu->addAction(text);
            // Copied into the handler, because the item list can be freed once the menu has been
            // filled.
            auto action = item.action;
            QObject::connect(a, &QAction::triggered, [&platform, action] {
                if (action && platform.events().menu_action)
                    platform.events().menu_action(*action);
            });
            break;
        }
        }
    }
}

} // namespace

// Replaces the whole bar; an empty list removes it, and the window gets shorter by its height.
void QtWindow::set_menus(const std::vector<Menu>& menus) {
    if (!top_)
        return;
    auto* layout = static_cast<QVBoxLayout*>(top_->layout());
    // The content keeps its size; the window grows or shrinks by the bar.
    int content_h = top_->height() - (menu_bar_ ? menu_bar_->sizeHint().height() : 0);
    if (menu_bar_) {
        // The layout lets go of the old bar before the new one is set. The bar is deleted later
        // because this call may come from one of its own menu actions.
        layout->setMenuBar(nullptr);
        menu_bar_->deleteLater();
        menu_bar_ = nullptr;
    }
    QMenuBar* bar = nullptr;
    if (!menus.empty()) {
        bar = new QMenuBar(top_);
        QString taken;
        for (auto& m : menus) {
            QMenu* menu = bar->addMenu(with_mnemonic(m.title, taken));
            // The bar shows only titles: a menu's items are made when it first opens, not before
            // the window's first frame.
            auto items = std::make_shared<const std::vector<MenuItem>>(m.items);
            // The items are copied, since the caller's list may be gone when the menu opens. The
            // single-shot connection fills the menu once, and later openings reuse its entries.
            QObject::connect(
                menu, &QMenu::aboutToShow, menu,
                [menu, items, &platform = platform_] { fill_menu(menu, *items, platform); },
                Qt::SingleShotConnection);
            // A menu closed with Escape leaves the bar holding the keyboard, so the next keys
            // would open menus instead of editing: the content takes the keys back once no
            // menu is open (moving to the next menu opens it before this runs).
            QObject::connect(menu, &QMenu::aboutToHide, bar, [bar, canvas = canvas_] {
                QTimer::singleShot(0, bar, [bar, canvas] {
                    if (!QApplication::activePopupWidget() && bar->hasFocus())
                        canvas->setFocus(Qt::OtherFocusReason);
                });
            });
        }
        layout->setMenuBar(bar);
        menu_bar_ = bar;
    }
    // A content height of 600 and a new bar of 24 give 624; taking the bar away again gives 600.
    top_->resize(top_->width(), content_h + (bar ? bar->sizeHint().height() : 0));
    // Applies the layout now, so that code after this call reads the canvas's new size and not the
    // old one.
    layout->activate();
}

void QtWindow::fit_to_screen(bool center, bool frameless) {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Off screen nothing can be out of reach, and pictures and tests keep the size they ask for.
    if (!screen || QGuiApplication::platformName() == "offscreen")
        return;
    // The window manager's frame is known only once the window is shown; until then a title bar
    // as tall as the common desktops draw it is assumed.
    QMargins frame;
    // The native window may not exist yet, for example during construction.
    if (QWindow* handle = top_->windowHandle())
        frame = handle->frameMargins();
    if (frame.isNull() && !frameless)
        frame = QMargins(0, 40, 0, 0);
    const QRect g = screen->availableGeometry();
    // The placement works on the outer size, frame included, and the margins come off again below.
    // A height of 1000 with an assumed title bar of 40 is placed as 1040; if it comes back as
    // 1000, the window itself gets 960.
    const Rect place =
        place_window(Size{float(top_->width() + frame.left() + frame.right()),
                          float(top_->height() + frame.top() + frame.bottom())},
                     Rect{{float(g.x()), float(g.y())}, {float(g.width()), float(g.height())}});
    const int width = int(place.size.width) - frame.left() - frame.right();
    const int height = int(place.size.height) - frame.top() - frame.bottom();
    // Only shrinks: a dimension that already fits keeps its value.
    if (width < top_->width() || height < top_->height())
        top_->resize(std::min(width, top_->width()), std::min(height, top_->height()));
    // A top-level widget's position is its frame's.
    if (center)
        top_->move(int(place.origin.x), int(place.origin.y));
}

// Called from resize, paint, draw and screen change events alike; the comparison makes sure that
// the app hears of each change once.
void QtWindow::notify_resized() {
    if (!canvas_)
        return;
    Size s{float(canvas_->width()), float(canvas_->height())};
    float scale = float(canvas_->devicePixelRatioF());
    if (s == last_size_ && scale == last_scale_)
        return;
    // Stored before the callback, so a nested call made from it finds nothing new and returns.
    last_size_ = s;
    last_scale_ = scale;
    if (events_.resized)
        events_.resized(s, scale);
}

void QtWindow::notify_active(bool a) {
    if (a == active_)
        return;
    // Stored first, so that is-it-new checks made from within the callback already see the new
    // state.
    active_ = a;
    if (events_.active_changed)
        events_.active_changed(a);
}

// Unlike size and activation, nothing is compared here, so every call reaches the app.
void QtWindow::notify_appearance(Appearance a) {
    if (events_.appearance_changed)
        events_.appearance_changed(a);
}

} // namespace gui::qt
