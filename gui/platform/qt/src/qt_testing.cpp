/*
 * Drives a window of the Qt backend the way a user or desktop would, and reads back what Qt then
 * shows. Input functions find the window's canvas widget, build a Qt event and deliver it
 * synchronously, so its handlers have run on return; work that handlers post or put on timers
 * needs process_events or run_until afterwards. Menu and dialog functions act on live Qt widgets,
 * and report through their result when there is nothing to act on. The image, icon and font
 * functions at the end give values to compare the backend's own output with. A running
 * QApplication is assumed throughout.
 */
#include "gui/qt/qt_testing.h"
#include "qt_internal.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPalette>
#include <QTextLayout>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

// Qt's own entry for test key presses: the shortcut override and shortcut map, as the platform
// runs them before a key event; true when a shortcut took the key.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k,
                                               Qt::KeyboardModifiers mods, const QString& text,
                                               bool autorep, ushort count);

namespace gui::qt::testing {

namespace {

// Null when the platform window is not a QtWindow, so callers test the result before using it.
QtWindow* qt_window(Window& w) {
    return dynamic_cast<QtWindow*>(w.platform_window());
}

// A menu label as shown: mnemonic marks gone, "&&" a plain "&".
QString shown_label(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // "&File" becomes "File" and "Cut && Paste" becomes "Cut & Paste"; a lone "&" at the end
        // is dropped.
        if (text[i] != '&')
            out += text[i];
        else if (i + 1 < text.size() && text[i + 1] == '&')
            out += text[++i];
    }
    return out;
}

// Opens and closes `menu` as a user would, so that it holds its items.
void open_once(QMenu* menu) {
    // popup() returns at once, unlike exec(), and emits aboutToShow on the way, which is where a
    // lazily filled menu gets its items.
    menu->popup(QPoint(0, 0));
    menu->hide();
}

// Null for a window of another backend; send() then drops the event and global_of() returns the
// point unchanged.
QWidget* target(Window& w) {
    auto* q = qt_window(w);
    return q ? q->canvas_widget() : nullptr;
}

Qt::MouseButton qt_button(MouseButton b) {
    switch (b) {
    case MouseButton::Left:
        return Qt::LeftButton;
    case MouseButton::Right:
        return Qt::RightButton;
    case MouseButton::Middle:
        return Qt::MiddleButton;
    case MouseButton::Back:
        return Qt::BackButton;
    case MouseButton::Forward:
        return Qt::ForwardButton;
    }
    return Qt::LeftButton;
}

// sendEvent does not take ownership and returns after delivery, so callers can keep their events
// on the stack.
void send(QWidget* t, QEvent& e) {
    if (t)
        QApplication::sendEvent(t, &e);
}

QPointF global_of(QWidget* t, Point p) {
    return t ? QPointF(t->mapToGlobal(QPointF(p.x, p.y))) : QPointF(p.x, p.y);
}

} // namespace

void after(int ms, std::function<void()> f) {
    // With qApp as context the callback runs on the application's thread, and is dropped if the
    // application goes away first. It fires only while events are being processed.
    QTimer::singleShot(ms, qApp, std::move(f));
}

// Runs at least one pass, even for 0 ms. The short sleep keeps the wait from spinning at full
// load.
void process_events(int ms) {
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents();
        if (t.elapsed() < ms)
            QThread::msleep(1);
    } while (t.elapsed() < ms);
}

bool run_until(const std::function<bool()>& pred, int timeout_ms) {
    QElapsedTimer t;
    t.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents();
        // Tested after each pass and before the clock, so a timeout of 0 still gets one pass and
        // one check.
        if (pred())
            return true;
        if (t.elapsed() > timeout_ms)
            return false;
        QThread::msleep(1);
    }
}

Result<void> send_keystroke(Window& window, std::string_view stroke) {
    auto k = Keystroke::parse(stroke);
    if (!k)
        return std::unexpected(k.error());
    auto [key, mods] = qt_key_for(*k);
    QString text;
    // With Control, Alt or Super held the key carries no text, so it is not taken for typing.
    // Otherwise "a" gives "a", Shift with "a" gives "A", and a named key of several letters gives
    // none. Code points are counted, not UTF-16 units, so a character stored as a surrogate pair
    // still counts as one.
    if (!k->mods.control && !k->mods.alt && !k->mods.super_key) {
        QString s = to_qstring(k->key);
        if (k->key == "space")
            text = " ";
        else if (s.toUcs4().size() == 1)
            text = k->mods.shift ? s.toUpper() : s;
    }
    QWidget* t = target(window);
    // A keyboard's press is offered to the window's shortcuts (the menu bar's) first.
    if (t && qt_sendShortcutOverrideEvent(t, 0, key, mods, text, false, 1))
        return {};
    // Reached when no shortcut took the key; a key that was taken sends neither press nor release
    // to the canvas.
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    send(t, press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    send(t, release);
    return {};
}

// Sends one half of a key stroke exactly as given, without the shortcut pass of send_keystroke, so
// a caller can build repeats or a release on its own.
void send_key_event(Window& window, int qt_key, Modifiers mods, std::string_view text, bool release,
                    bool auto_repeat) {
    // The keystroke has no key; it serves to get the modifiers through qt_key_for, whose key
    // result is ignored.
    Keystroke k;
    k.mods = mods;
    auto qm = qt_key_for(k).second;
    QKeyEvent e(release ? QEvent::KeyRelease : QEvent::KeyPress, qt_key, qm, to_qstring(text),
                auto_repeat);
    send(target(window), e);
}

void type_text(Window& window, std::string_view text) {
    QString s = to_qstring(text);
    QWidget* t = target(window);
    // Goes by code point, so a character outside the basic plane is one press with a two-unit
    // string. For letters the key is the upper-case code and the text keeps the case: "a" sends
    // key 0x41 with text "a", "A" the same key with Shift and text "A".
    for (uint c : s.toUcs4()) {
        QString ch = QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
        int key = c == ' ' ? int(Qt::Key_Space) : int(QChar::toUpper(c));
        Qt::KeyboardModifiers mods;
        if (QChar::isUpper(c))
            mods |= Qt::ShiftModifier;
        QKeyEvent press(QEvent::KeyPress, key, mods, ch);
        send(t, press);
        QKeyEvent release(QEvent::KeyRelease, key, mods, ch);
        send(t, release);
    }
}

void send_preedit(Window& window, std::string_view text, int cursor) {
    QList<QInputMethodEvent::Attribute> attrs;
    // The length of 1 makes the cursor visible; 0 would hide it. The position counts UTF-16 units
    // within the preedit text.
    attrs << QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, cursor, 1, QVariant());
    QInputMethodEvent e(to_qstring(text), attrs);
    send(target(window), e);
}

void send_commit(Window& window, std::string_view text, int replace_from, int replace_length) {
    QInputMethodEvent e;
    // replace_from is relative to the start of the preedit: -2 with length 2 replaces the two
    // units before it. The event's own preedit is empty, so a commit also ends a composition.
    e.setCommitString(to_qstring(text), replace_from, replace_length);
    send(target(window), e);
}

// A double click is sent in place of the second press, as Qt does it: a full sequence is down, up,
// down with double_click, up.
void send_mouse_down(Window& window, Point p, MouseButton b, bool double_click) {
    QWidget* t = target(window);
    QMouseEvent e(double_click ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress,
                  QPointF(p.x, p.y), global_of(t, p), qt_button(b), qt_button(b), Qt::NoModifier);
    send(t, e);
}

void send_mouse_up(Window& window, Point p, MouseButton b) {
    QWidget* t = target(window);
    // buttons() describes the state after the event, so the released button is no longer in it.
    QMouseEvent e(QEvent::MouseButtonRelease, QPointF(p.x, p.y), global_of(t, p), qt_button(b),
                  Qt::NoButton, Qt::NoModifier);
    send(t, e);
}

void send_mouse_move(Window& window, Point p, std::optional<MouseButton> held) {
    QWidget* t = target(window);
    // A move has no button that caused it; a drag shows in the held buttons alone.
    Qt::MouseButtons bs = held ? Qt::MouseButtons(qt_button(*held)) : Qt::NoButton;
    QMouseEvent e(QEvent::MouseMove, QPointF(p.x, p.y), global_of(t, p), Qt::NoButton, bs,
                  Qt::NoModifier);
    send(t, e);
}

void send_wheel(Window& window, Point p, Point delta, bool pixels) {
    QWidget* t = target(window);
    // Fills either the pixel delta, as a touchpad does, or the angle delta of a wheel, in eighths
    // of a degree (120 for a usual notch). The other stays null, and fractions are cut off.
    QPoint px = pixels ? QPoint(int(delta.x), int(delta.y)) : QPoint();
    QPoint angle = pixels ? QPoint() : QPoint(int(delta.x), int(delta.y));
    QWheelEvent e(QPointF(p.x, p.y), global_of(t, p), px, angle, Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    send(t, e);
}

void repaint_now(Window& window) {
    if (QWidget* t = target(window))
        t->repaint();
}

void send_close_request(Window& window) {
    // close() sends a close event that the window may refuse, so the window can still be open
    // afterwards.
    if (auto* q = qt_window(window); q && q->top())
        q->top()->close();
}

std::string native_title(Window& window) {
    auto* q = qt_window(window);
    return q && q->top() ? to_std(q->top()->windowTitle()) : std::string();
}

CursorStyle cursor(Window& window) {
    auto* q = qt_window(window);
    return q ? q->cursor() : CursorStyle::Arrow;
}

// Gives entries such as "File/Open", separators left out and a submenu as one entry. Text after a
// tab in a label is kept here, while trigger_menu_item cuts it off before comparing.
std::vector<std::string> menu_items(Window& window) {
    std::vector<std::string> out;
    auto* q = qt_window(window);
    if (!q || !q->menu_bar())
        return out;
    for (QAction* top : q->menu_bar()->actions()) {
        QMenu* m = top->menu();
        if (!m)
            continue;
        // Must come before the actions are read, since a menu may be filled as it opens.
        open_once(m);
        QString title = shown_label(top->text());
        for (QAction* a : m->actions())
            if (!a->isSeparator())
                out.push_back(to_std(title + "/" + shown_label(a->text())));
    }
    return out;
}

bool trigger_menu_item(Window& window, std::string_view title, std::string_view label) {
    auto* q = qt_window(window);
    if (!q || !q->menu_bar())
        return false;
    for (QAction* top : q->menu_bar()->actions()) {
        if (!top->menu() || shown_label(top->text()) != to_qstring(title))
            continue;
        open_once(top->menu());
        // Labels match without mnemonic marks and without a shortcut after a tab: "&Open\tCtrl+O"
        // matches "Open". The first match wins.
        for (QAction* a : top->menu()->actions())
            if (shown_label(a->text()).section('\t', 0, 0) == to_qstring(label)) {
                a->trigger();
                return true;
            }
    }
    return false;
}

std::string open_menu() {
    // The active popup may be something other than a menu, such as a combo box list; the cast then
    // gives null and the result is empty.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return menu && menu->isVisible() ? to_std(shown_label(menu->title())) : std::string();
}

std::vector<std::string> menu_mnemonics(Window& window) {
    std::vector<std::string> out;
    auto* q = qt_window(window);
    if (!q || !q->menu_bar())
        return out;
    // Reads the raw text, since shown_label would remove the mark: "&File" gives "Alt+F". A title
    // without a mnemonic gives an empty string, so positions still match the menu bar.
    for (QAction* top : q->menu_bar()->actions())
        out.push_back(to_std(QKeySequence::mnemonic(top->text()).toString()));
    return out;
}

void close_menus() {
    // The active popup is the one opened last, so nested menus close from the innermost outwards.
    while (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
}

bool content_has_focus(Window& window) {
    QWidget* t = target(window);
    return t && QApplication::focusWidget() == t;
}

void set_desktop_dark(bool dark) {
    if (!dark) {
        // A default palette sets no role of its own, so Qt goes back to the system's colours.
        QApplication::setPalette(QPalette());
        return;
    }
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
    p.setColor(QPalette::Base, QColor(0x18, 0x18, 0x18));
    p.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
    QApplication::setPalette(p);
}

// No paths, or an empty list, cancels the dialog; otherwise the first path is entered. For
// "/tmp/a/b.png" the folder becomes "/tmp/a" and the name "b.png". accept() is protected in
// QFileDialog, hence the call by name, made directly so that it has run on return. False means no
// visible dialog was found.
bool answer_file_dialog(std::optional<std::vector<std::string>> paths) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<QFileDialog*>(w);
        if (!d || !d->isVisible())
            continue;
        if (!paths || paths->empty()) {
            d->reject();
            return true;
        }
        // As a user would: go to the folder and type the name.
        QFileInfo first(to_qstring(paths->front()));
        d->setDirectory(first.absolutePath());
        // "fileNameEdit" is the object name Qt's own dialog gives its name field; where there is
        // no such field, selectFile takes over.
        if (auto* edit = d->findChild<QLineEdit*>("fileNameEdit"))
            edit->setText(first.fileName());
        else
            d->selectFile(first.fileName());
        // As the Open button does.
        QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection);
        return true;
    }
    return false;
}

namespace {
QFileDialog* visible_file_dialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}
} // namespace

// Unlike answer_file_dialog, leaves the text whole and lets the dialog decide what Return does
// with it. True means the keys were delivered, not that the dialog accepted them.
bool type_and_enter_in_file_dialog(const std::string& text) {
    QFileDialog* d = visible_file_dialog();
    auto* edit = d ? d->findChild<QLineEdit*>("fileNameEdit") : nullptr;
    if (!edit)
        return false;
    edit->setFocus();
    edit->setText(to_qstring(text));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(edit, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(edit, &release);
    return true;
}

std::optional<std::string> file_dialog_folder() {
    if (QFileDialog* d = visible_file_dialog())
        return to_std(d->directory().absolutePath());
    return std::nullopt;
}

void set_foreign_clipboard_text(std::string_view text) {
    // setText replaces the whole clipboard content, so other formats stored with an earlier copy
    // are gone.
    QGuiApplication::clipboard()->setText(to_qstring(text));
}

std::vector<Size> app_icon_sizes() {
    std::vector<Size> out;
    for (QSize s : QApplication::windowIcon().availableSizes())
        out.push_back({float(s.width()), float(s.height())});
    return out;
}

Size app_icon_pixmap_size(int size) {
    // The pixmap can be smaller than asked for, since QIcon does not enlarge bitmap images.
    QPixmap pixmap = QApplication::windowIcon().pixmap(size);
    return pixmap.isNull() ? Size{} : Size{float(pixmap.width()), float(pixmap.height())};
}

// Follows the same steps as QtText::ui_family and mono_family, so a change there needs one here.
// QFontInfo gives the family actually matched, not the alias asked for.
std::pair<std::string, std::string> desktop_families() {
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (!QFontInfo(mono).fixedPitch()) {
        mono = QFont("monospace");
        mono.setStyleHint(QFont::TypeWriter);
    }
    return {to_std(QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family()),
            to_std(QFontInfo(mono).family())};
}

Result<Image> read_png(const std::string& path) {
    QImage img(to_qstring(path), "PNG");
    if (img.isNull())
        return fail("could not read " + path);
    // Fixes the byte order to R, G, B, A with alpha not premultiplied, whatever the PNG held.
    img = img.convertToFormat(QImage::Format_RGBA8888);
    Image out;
    out.width = uint32_t(img.width());
    out.height = uint32_t(img.height());
    // Widened before multiplying, so a large image does not overflow 32 bits. Rows are packed: at
    // width 3, row 1 starts at byte 12.
    out.rgba.resize(size_t(out.width) * out.height * 4);
    for (int y = 0; y < img.height(); ++y)
        std::memcpy(out.rgba.data() + size_t(y) * out.width * 4, img.constScanLine(y),
                    size_t(out.width) * 4);
    return out;
}

Result<void> write_png(const Image& image, const std::string& path) {
    // The QImage views the caller's pixels without copying, so they must hold width * height * 4
    // bytes. An image of zero size is null and ends in the error below.
    QImage img(image.rgba.data(), int(image.width), int(image.height), int(image.width) * 4,
               QImage::Format_RGBA8888);
    if (img.isNull() || !img.save(to_qstring(path), "PNG"))
        return fail("could not write " + path);
    return {};
}

// Positions come straight from Qt and bypass QtText: the family is used without alias mapping, and
// y is in layout coordinates, where QtText::shape subtracts the baseline. A pixel size here equals
// the point size QtText sets, because its reference device reports 72 dpi.
std::vector<Point> reference_glyph_positions(std::string_view text, const std::string& family,
                                             int pixel_size) {
    QFont font(QString::fromStdString(family));
    font.setPixelSize(pixel_size);
    QTextLayout layout(QString::fromUtf8(text.data(), qsizetype(text.size())), font);
    QTextOption opt;
    opt.setWrapMode(QTextOption::NoWrap);
    opt.setUseDesignMetrics(true);
    layout.setTextOption(opt);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Wide enough that the line never limits the text.
    line.setLineWidth(1e7);
    layout.endLayout();
    std::vector<Point> out;
    for (auto& run : line.glyphRuns())
        for (auto& p : run.positions())
            out.push_back(Point{float(p.x()), float(p.y())});
    return out;
}

void set_run_cache(PlatformText& text, bool on) {
    // Does nothing for a text system other than QtText.
    if (auto* qt = dynamic_cast<QtText*>(&text))
        qt->set_run_cache(on);
}

} // namespace gui::qt::testing
