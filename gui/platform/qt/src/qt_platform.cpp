/*
 * Connects the framework's platform interface to Qt: event loop, timers, windows, clipboard, file
 * dialogs, desktop services and image decoding. The constructor makes sure a QApplication exists,
 * then creates a waker object on the main thread that owns the timer and receives wake-up events.
 * Work from other threads enters a mutex-guarded queue and runs when the waker's event is
 * delivered, while background jobs go to a thread pool. Open windows are kept as raw pointers,
 * which dialogs, activation and appearance changes walk through. The free functions at the end
 * build the platform and hand it to the application; prepare() helps only when called before that.
 */
#include "qt_internal.h"

#include "base/hash.h"
#include "gui/detail/file_read.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIconEngine>
#include <QImageReader>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QStyleHints>
#include <QSvgRenderer>
#include <QThread>
#include <QTimer>
#include <QUrl>
#ifdef GUI_QT_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#endif

#include <nlohmann/json.hpp>

#ifdef GUI_QT_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

#include <filesystem>
#include <future>
#include <thread>

namespace gui::qt {

namespace {

// Registered at run time, so the number cannot collide with Qt's own event types or with another
// registered one.
const QEvent::Type wake_event = QEvent::Type(QEvent::registerEventType());
// Carried beside the plain text on the clipboard: a JSON object with a hash of the whole text and
// the length and metadata of each piece.
constexpr const char* metadata_mime = "application/x-gui-clipboard";

// Receives the main-queue wake-ups and watches the desktop palette.
class Waker : public QObject {
public:
    explicit Waker(QtPlatform* p) : platform_(p) {}
    bool event(QEvent* e) override {
        if (e->type() == wake_event) {
            // Runs on the thread the waker lives in, so queued functions may touch widgets.
            platform_->drain_main();
            return true;
        }
        return QObject::event(e);
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        // Installed on the application object, the filter sees the events of other objects too;
        // comparing the receiver with qApp lets the one palette change count once instead of once
        // per widget.
        if (o == qApp && e->type() == QEvent::ApplicationPaletteChange)
            platform_->appearance_maybe_changed();
        // False lets the event carry on to its receiver; this filter only observes.
        return false;
    }

private:
    QtPlatform* platform_;
};

// The font configuration loaded by prepare(), if it was called; never destroyed, since the
// process may end while the thread still runs.
std::shared_future<void>* prepared_fonts = nullptr;

void wait_for_prepared() {
    // Without a prepare() call, or in a build without fontconfig, the pointer stays null and there
    // is nothing to wait for.
    if (prepared_fonts)
        prepared_fonts->wait();
}

// Loads the image-format plugins as the first image read will (a menu bar's icons, the window
// icon): a read that names no format asks every plugin whether it knows the bytes.
void load_image_plugins() {
    // A one-pixel PNG made in memory gives the reader real bytes to probe, so no file is needed.
    QImage pixel(1, 1, QImage::Format_ARGB32);
    pixel.fill(Qt::transparent);
    QByteArray png;
    {
        QBuffer out(&png);
        out.open(QIODevice::WriteOnly);
        pixel.save(&out, "PNG");
    }
    QBuffer in(&png);
    in.open(QIODevice::ReadOnly);
    // The reader gets no format name on purpose: naming one would skip the probing of plugins that
    // this function is run for.
    QImageReader reader(&in);
    (void)reader.canRead();
}

// Returns the options unchanged so that the constructor can call it while initialising its
// members, which puts the QApplication in place before the constructor's body runs. An application
// object the host already made is kept, but the settings below are applied to it as well.
QtOptions ensure_application(QtOptions o) {
    if (!QCoreApplication::instance()) {
        // QApplication keeps references to argc and argv for as long as it lives, so they must be
        // static and not locals.
        static int argc = 1;
        static char name[] = "kiv";
        static char* argv[] = {name, nullptr};
        // Lives for the whole process: widgets and fonts may outlive any one platform.
        new QApplication(argc, argv);
        // The fonts are resolved next; parsing the configuration twice at once gains nothing.
        wait_for_prepared();
    }
    // Closing the last window must not end the loop; that is left to quit().
    QApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setDesktopFileName(to_qstring(o.app_id.empty() ? "kiv" : o.app_id));
    if (!o.app_name.empty())
        QCoreApplication::setApplicationName(to_qstring(o.app_name));
    return o;
}

bool on_main_thread() {
    // The main thread is the one the application object belongs to, whichever thread that is.
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// A file dialog that may also accept a folder when both are allowed. Enter on a folder typed
// or chosen in the name field goes into it, as in any file dialog; only the Open button (or
// Enter while it has the focus) opens the folder itself.
class PathDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    // Accepts a folder too, and watches the name field for Enter on one; call once the dialog's
    // widgets exist.
    void accept_folders_too() {
        // Stays false for the other modes, where both overrides fall through to QFileDialog.
        folders_too = true;
        if (auto* edit = findChild<QLineEdit*>("fileNameEdit"))
            edit->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* edit = qobject_cast<QLineEdit*>(watched);
        if (folders_too && edit && event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            // A relative name is resolved against the folder being shown, an absolute one stands
            // by itself. With /home/u open, typing docs and pressing Enter shows /home/u/docs and
            // empties the field.
            const QFileInfo typed(directory(), edit->text());
            // The empty check matters: an empty name resolves to the shown folder itself, which is
            // a folder, so Enter would be swallowed for nothing.
            if (enter && !edit->text().isEmpty() && typed.isDir()) {
                setDirectory(typed.absoluteFilePath());
                edit->clear();
                // Consuming the key keeps it from also pressing the dialog's default button, which
                // would accept the folder.
                return true;
            }
        }
        return QFileDialog::eventFilter(watched, event);
    }

public:
    void accept() override {
        if (folders_too) {
            auto sel = selectedFiles();
            if (sel.size() == 1 && QFileInfo(sel[0]).isDir()) {
                // Calls QDialog::accept() directly because QFileDialog::accept() in a file mode
                // goes into a selected folder instead of finishing. This applies to a selection of
                // exactly one folder; anything else takes the usual path.
                QDialog::accept();
                return;
            }
        }
        QFileDialog::accept();
    }

private:
    bool folders_too = false;
};

// Prefers the active window, then the first in the list; with no windows the dialog gets no
// parent.
QWidget* dialog_parent(std::vector<QtWindow*>& windows) {
    for (auto* w : windows)
        if (w->is_active())
            return w->top();
    return windows.empty() ? nullptr : windows.front()->top();
}

// The framework's reads of files it loads by path (images), through Qt's file access.
Result<std::vector<std::byte>> read_with_qfile(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return fail(to_std(file.errorString()));
    QByteArray data = file.readAll();
    // readAll() reports no failure itself and may return only part of the file, so the error state
    // is checked before the bytes are used.
    if (file.error() != QFileDevice::NoError)
        return fail(to_std(file.errorString()));
    auto* begin = reinterpret_cast<const std::byte*>(data.constData());
    return std::vector<std::byte>(begin, begin + data.size());
}

} // namespace

// ---- the platform ----

QtPlatform::QtPlatform(QtOptions options)
    : options_(ensure_application(std::move(options))), painter_(text_, {}),
      pool_(std::make_unique<ThreadPool>()) {
    detail::set_file_read(&read_with_qfile);
    auto* waker = new Waker(this);
    waker_ = waker;
    qApp->installEventFilter(waker);
    // The waker is the timer's parent, so deleting the waker deletes the timer. It is also the
    // context of the connections below, which end with it.
    timer_ = new QTimer(waker);
    // Each set_timer() call arms one firing; a further one needs a new deadline.
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, waker, [this] {
        if (events_.timers_due)
            events_.timers_due();
    });
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // A scheme change may arrive through this signal, the palette event or both;
    // appearance_maybe_changed() drops the repeat.
    QObject::connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, waker,
                     [this] { appearance_maybe_changed(); });
#endif
    // The starting value that later changes are compared with, so windows are told only about a
    // real difference.
    appearance_ = desktop_appearance();
    // The plugins load off the main thread while the app starts; the first window's menu bar
    // would otherwise load them before its first frame.
    pool_->submit(load_image_plugins);
}

QtPlatform::~QtPlatform() {
    pool_.reset(); // no job runs past the platform
    // Walks a copy, so the loop stays valid if closing a window alters the list.
    for (auto* w : std::vector<QtWindow*>(windows_))
        w->close();
    delete waker_; // drops its posted wake-ups and the timer
    waker_ = nullptr;
}

int QtPlatform::run(std::function<void()> on_launched) {
    // QCoreApplication::exit() has no effect before the loop is running, so a quit() made earlier
    // is remembered in quit_ and honoured here.
    if (quit_)
        return 0;
    // Queued, so on_launched runs from inside the event loop and not before it starts.
    QMetaObject::invokeMethod(waker_, std::move(on_launched), Qt::QueuedConnection);
    if (quit_)
        return 0;
    return QApplication::exec();
}

void QtPlatform::quit() {
    quit_ = true;
    QCoreApplication::exit(0);
}

Instant QtPlatform::now() const {
    // A steady clock keeps deadlines unaffected by changes to the wall clock. Readings start at
    // 1000000 at epoch_, not at zero.
    return Instant(std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - epoch_) +
                   Duration(1'000'000));
}

// May be called from any thread. One wake-up serves the whole queue: three calls before the loop
// gets round to it post one event, and drain_main() then runs all three functions in order.
void QtPlatform::dispatch_main(std::function<void()> f) {
    std::lock_guard l(main_mutex_);
    main_.push_back(std::move(f));
    if (!wake_posted_ && waker_) {
        wake_posted_ = true;
        // postEvent() may be used from any thread and takes ownership of the event.
        QCoreApplication::postEvent(waker_, new QEvent(wake_event));
    }
}

void QtPlatform::drain_main() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard l(main_mutex_);
        // Cleared under the same lock that empties the queue. A function added after the swap
        // therefore posts a fresh wake-up and cannot be left waiting.
        wake_posted_ = false;
        batch.swap(main_);
    }
    // Runs without the lock, so a function may call dispatch_main() itself; what it adds waits for
    // the next wake-up, which leaves the loop room for other events.
    for (auto& f : batch)
        f();
}

void QtPlatform::dispatch_background(std::function<void()> f) {
    // The pool is gone once the destructor has begun, and work submitted from then on is dropped.
    if (pool_)
        pool_->submit(std::move(f));
}

void QtPlatform::set_timer(std::optional<Instant> deadline) {
    // A QTimer may only be started or stopped from its own thread.
    if (!on_main_thread()) {
        // Applied in order on the main thread; the last request wins.
        dispatch_main([this, deadline] { set_timer(deadline); });
        return;
    }
    if (!deadline) {
        timer_->stop();
        return;
    }
    // A deadline already past gives zero and fires on the next turn of the loop: 1005000 against a
    // present 1005200 is -200, raised to 0. The count is used as milliseconds, and since start()
    // takes an int, a wait beyond INT32_MAX (about 24.8 days) is cut to that and fires early.
    auto wait = std::max<int64_t>(0, (*deadline - now()).count());
    timer_->start(int(std::min<int64_t>(wait, INT32_MAX)));
}

std::unique_ptr<PlatformWindow> QtPlatform::open_window(const WindowOptions& options,
                                                        PlatformWindowEvents events) {
    auto w = std::make_unique<QtWindow>(*this, options, std::move(events), next_window_++);
    // The list only borrows the window; the caller owns it through the returned pointer.
    windows_.push_back(w.get());
    return w;
}

Duration QtPlatform::double_click_interval() const {
    return Duration(QGuiApplication::styleHints()->mouseDoubleClickInterval());
}

void QtPlatform::write_clipboard(const ClipboardContent& content) {
    auto* md = new QMimeData;
    std::string text = content.text().value_or("");
    nlohmann::json entries = nlohmann::json::array();
    bool has_text = false;
    for (auto& e : content.entries) {
        if (auto* t = std::get_if<ClipboardText>(&e)) {
            // From here on images are skipped, so only one placed before the first text is
            // offered, and of several such images the last that decodes wins.
            has_text = true;
            // The length is in bytes of the stored string, and read_clipboard() cuts the text by
            // it. Pieces "ab" and "cde" are written as lengths 2 and 3.
            entries.push_back({{"len", t->text.size()},
                               {"metadata", t->metadata ? nlohmann::json(*t->metadata)
                                                        : nlohmann::json(nullptr)}});
        } else if (auto* img = std::get_if<ClipboardImage>(&e); img && !has_text) {
            QImage q = QImage::fromData(reinterpret_cast<const uchar*>(img->bytes.data()),
                                        int(img->bytes.size()));
            if (!q.isNull())
                md->setImageData(q);
        }
    }
    if (has_text) {
        md->setText(to_qstring(text));
        // The hash lets read_clipboard() notice that the text was replaced while the metadata
        // stayed behind.
        nlohmann::json meta = {{"hash", kiv::fnv1a(text)}, {"entries", entries}};
        std::string s = meta.dump();
        md->setData(metadata_mime, QByteArray(s.data(), qsizetype(s.size())));
    }
    // The clipboard takes ownership of the mime data.
    QGuiApplication::clipboard()->setMimeData(md);
}

void QtPlatform::write_primary_selection(std::string_view text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Where the system has no primary selection, the text is kept in this object, so selecting and
    // pasting still works within the application.
    if (clipboard->supportsSelection())
        clipboard->setText(to_qstring(text), QClipboard::Selection);
    else
        primary_ = std::string(text);
}

std::optional<std::string> QtPlatform::read_primary_selection() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection())
        return primary_;
    QString text = clipboard->text(QClipboard::Selection);
    if (text.isEmpty())
        return std::nullopt;
    return to_std(text);
}

// Text wins over an image, which is looked at only when no text entry came out. Nothing usable
// gives nullopt, not an empty content.
std::optional<ClipboardContent> QtPlatform::read_clipboard() {
    const QMimeData* md = QGuiApplication::clipboard()->mimeData();
    if (!md)
        return std::nullopt;
    ClipboardContent out;
    if (md->hasText()) {
        std::string text = to_std(md->text());
        // The metadata is ours only while it describes exactly this text.
        bool split = false;
        if (md->hasFormat(metadata_mime)) {
            QByteArray raw = md->data(metadata_mime);
            // Exceptions are turned off, so malformed JSON yields a discarded value, which fails
            // the is_object() test and leads to the plain-text fallback.
            auto meta = nlohmann::json::parse(raw.begin(), raw.end(), nullptr, false);
            if (meta.is_object() && meta.value("hash", uint64_t(0)) == kiv::fnv1a(text) &&
                meta.contains("entries") && meta["entries"].is_array()) {
                std::vector<ClipboardText> parts;
                size_t pos = 0;
                bool ok = true;
                for (auto& e : meta["entries"]) {
                    if (!e.is_object() || !e.contains("len") || !e["len"].is_number_unsigned()) {
                        ok = false;
                        break;
                    }
                    size_t len = e["len"].get<size_t>();
                    // pos never exceeds the text size, so the subtraction cannot wrap, whereas pos
                    // + len could with a huge len. With 5 bytes of text and pos at 2, a length of
                    // 4 is more than the 3 left and is refused.
                    if (len > text.size() - pos) {
                        ok = false;
                        break;
                    }
                    ClipboardText t{text.substr(pos, len), std::nullopt};
                    if (e.contains("metadata") && e["metadata"].is_string())
                        t.metadata = e["metadata"].get<std::string>();
                    parts.push_back(std::move(t));
                    pos += len;
                }
                // The pieces must cover the text exactly. For "abcde", lengths 2 and 3 end at 5
                // and are used; 2 and 2 end at 4, and the whole text becomes one entry without
                // metadata.
                if (ok && pos == text.size() && !parts.empty()) {
                    for (auto& p : parts)
                        out.entries.emplace_back(std::move(p));
                    split = true;
                }
            }
        }
        if (!split && !text.empty())
            out.entries.emplace_back(ClipboardText{std::move(text), std::nullopt});
    }
    if (out.entries.empty() && md->hasImage()) {
        QImage img = qvariant_cast<QImage>(md->imageData());
        QByteArray png;
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        // Whatever format the image came in, callers receive PNG bytes.
        if (!img.isNull() && img.save(&buf, "PNG")) {
            ClipboardImage ci;
            ci.format = "png";
            ci.bytes.resize(size_t(png.size()));
            std::memcpy(ci.bytes.data(), png.data(), size_t(png.size()));
            out.entries.emplace_back(std::move(ci));
        }
    }
    if (out.entries.empty())
        return std::nullopt;
    return out;
}

void QtPlatform::prompt_for_paths(
    const PathRequest& r,
    std::function<void(Result<std::optional<std::vector<std::string>>>)> done) {
    // Returns at once; done is called later from the finished signal. Cancelling gives a success
    // holding an empty optional, not an error. The dialog deletes itself on closing.
    auto* d = new PathDialog(dialog_parent(windows_));
    d->setAttribute(Qt::WA_DeleteOnClose);
    if (r.directories && !r.files) {
        d->setFileMode(QFileDialog::Directory);
        d->setOption(QFileDialog::ShowDirsOnly);
    } else {
        d->setFileMode(r.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        if (r.directories) {
            // Only our own dialog can accept a folder in a file mode.
            d->setOption(QFileDialog::DontUseNativeDialog);
            d->accept_folders_too();
        }
    }
    if (!r.button_label.empty())
        d->setLabelText(QFileDialog::Accept, to_qstring(r.button_label));
    QObject::connect(d, &QDialog::finished, d, [d, done](int result) {
        if (result != QDialog::Accepted) {
            done(std::optional<std::vector<std::string>>());
            return;
        }
        std::vector<std::string> paths;
        for (auto& f : d->selectedFiles())
            paths.push_back(to_std(f));
        done(std::optional(std::move(paths)));
    });
    // open(), never exec(): a nested loop would run tasks inside the caller's update.
    d->open();
}

void QtPlatform::prompt_for_save_path(
    const std::string& dir, std::optional<std::string> name,
    std::function<void(Result<std::optional<std::string>>)> done) {
    auto* d = new QFileDialog(dialog_parent(windows_));
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setAcceptMode(QFileDialog::AcceptSave);
    // Allows a name that does not exist yet, unlike the existing-file modes.
    d->setFileMode(QFileDialog::AnyFile);
    d->setDirectory(to_qstring(dir));
    if (name)
        d->selectFile(to_qstring(*name));
    QObject::connect(d, &QDialog::finished, d, [d, done](int result) {
        auto files = d->selectedFiles();
        if (result != QDialog::Accepted || files.isEmpty()) {
            done(std::optional<std::string>());
            return;
        }
        done(std::optional(to_std(files.front())));
    });
    d->open();
}

void QtPlatform::open_url(std::string_view url) {
    QString s = to_qstring(url);
    QUrl u(s, QUrl::StrictMode);
    // An absolute path is turned into a file URL, which also escapes characters such as spaces.
    // Other text without a scheme, such as readme.txt, is ignored below.
    if (s.startsWith('/'))
        u = QUrl::fromLocalFile(s);
    // Handed to the desktop's handler as a URL, never through a shell.
    if (u.isValid() && !u.scheme().isEmpty())
        QDesktopServices::openUrl(u);
}

void QtPlatform::reveal_path(const std::string& path) {
    QFileInfo info(to_qstring(path));
    QString abs = info.absoluteFilePath();
    // Captures the path by value because the D-Bus reply arrives after this method has returned.
    auto open_parent = [abs] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(abs).absolutePath()));
    };
#ifdef GUI_QT_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage msg = QDBusMessage::createMethodCall(
            "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems");
        msg << QStringList{QUrl::fromLocalFile(abs).toString()} << QString();
        // The call is asynchronous with a limit of 3000 milliseconds, so a slow file manager does
        // not block the interface. The watcher belongs to the waker and so cannot outlive the
        // platform.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(msg, 3000), waker_);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [open_parent](QDBusPendingCallWatcher* w) {
                             // Covers a desktop where nothing answers the request as well as a
                             // timeout: the parent folder is opened instead.
                             if (w->isError())
                                 open_parent();
                             w->deleteLater();
                         });
        return;
    }
#endif
    open_parent();
}

std::string QtPlatform::executable_path() const {
    std::error_code ec;
    // On Linux this link names the running binary whatever argv says, which matters because the
    // application is created with a made-up argv. Where it cannot be read, Qt's answer is used.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? to_std(QCoreApplication::applicationFilePath()) : p.string();
}

void QtPlatform::activate(bool) {
    // If one of the windows is already active, the focus stays where it is; otherwise the last in
    // the list is brought forward.
    for (auto* w : windows_)
        if (w->is_active())
            return;
    if (!windows_.empty())
        windows_.back()->activate();
}

void QtPlatform::hide() {
    for (auto* w : windows_)
        w->minimize();
}

void QtPlatform::show_all() {
    for (auto* w : windows_)
        if (w->top() && w->top()->isMinimized())
            w->top()->showNormal();
}

namespace {

// An icon whose image is decoded the first time it is drawn: a large application icon costs the
// start-up nothing on a platform that never shows it, and nothing before the first frame on one
// that draws it later.
class DeferredImageIconEngine : public QIconEngine {
public:
    DeferredImageIconEngine(QByteArray data, QSize size) : data_(std::move(data)), size_(size) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        const QImage& img = image();
        if (!img.isNull())
            painter->drawImage(rect, img);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        const QImage& img = image();
        if (img.isNull())
            return {};
        // Fits the image into the requested size but never enlarges it: 512x512 asked for 48x48
        // gives 48x48, while 16x16 stays 16x16.
        QSize fitted = img.size().scaled(size, Qt::KeepAspectRatio).boundedTo(img.size());
        return QPixmap::fromImage(fitted == img.size() ? img
                                                       : img.scaled(fitted, Qt::KeepAspectRatio,
                                                                    Qt::SmoothTransformation));
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        // Uses the size from the header, so a question about sizes does not trigger the decoding.
        // It follows the same rule as pixmap(): 512x256 asked for 64x64 gives 64x32.
        return size_.scaled(size, Qt::KeepAspectRatio).boundedTo(size_);
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {size_}; }
    QIconEngine* clone() const override { return new DeferredImageIconEngine(*this); }
    QString key() const override { return QStringLiteral("kiv-deferred-image"); }

private:
    const QImage& image() {
        if (!decoded_) {
            image_ = QImage::fromData(data_);
            // Set even when decoding fails, so bad data is tried once and then stays a null image,
            // which paint() and pixmap() check for.
            decoded_ = true;
        }
        return image_;
    }
    QByteArray data_;
    QSize size_;
    bool decoded_ = false;
    QImage image_;
};

} // namespace

void QtPlatform::set_app_icon(std::span<const std::byte> png) {
    // Copies the bytes, because the icon decodes them long after the caller's span may be gone.
    QByteArray data(reinterpret_cast<const char*>(png.data()), qsizetype(png.size()));
    // Only the header is read now: an image that does not read as one sets nothing.
    QSize size;
    {
        // The buffer points at data, so it must be gone before data is moved into the engine
        // below.
        QBuffer device(&data);
        QImageReader reader(&device);
        size = reader.size();
        if (!reader.canRead() || !size.isValid())
            return;
    }
    QApplication::setWindowIcon(QIcon(new DeferredImageIconEngine(std::move(data), size)));
}

Result<std::shared_ptr<const Image>> QtPlatform::decode_image(std::span<const std::byte> bytes) {
    QImage img = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()));
    if (img.isNull())
        return fail("could not decode the image");
    // One fixed layout for callers: bytes in the order red, green, blue, alpha, with the alpha not
    // multiplied in.
    img = img.convertToFormat(QImage::Format_RGBA8888);
    auto out = std::make_shared<Image>();
    out->width = uint32_t(img.width());
    out->height = uint32_t(img.height());
    // Rows are packed without gaps and copied one at a time, so the result does not depend on the
    // stride of the QImage. A 3x2 image takes 24 bytes and its second row starts at byte 12.
    out->rgba.resize(size_t(out->width) * out->height * 4);
    for (int y = 0; y < img.height(); ++y)
        std::memcpy(out->rgba.data() + size_t(y) * out->width * 4, img.constScanLine(y),
                    size_t(out->width) * 4);
    return std::shared_ptr<const Image>(out);
}

Result<std::shared_ptr<const Image>> QtPlatform::render_svg(std::span<const std::byte> svg,
                                                            SizeOf<uint32_t> size) {
    QSvgRenderer r(QByteArray(reinterpret_cast<const char*>(svg.data()), qsizetype(svg.size())));
    if (!r.isValid())
        return fail("could not read the SVG");
    // Checked before the image is allocated; the upper limit keeps the pixel buffer at 8192 x 8192
    // x 4 bytes, or 256 MiB, at most.
    if (size.width == 0 || size.height == 0 || size.width > 8192 || size.height > 8192)
        return fail("bad icon size");
    QImage img(int(size.width), int(size.height), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        // The painter must finish before img is converted and replaced, hence the block.
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        // A drawing of another shape is not stretched: one of 100x50 in a 64x64 image covers 64x32
        // and the rest stays transparent.
        r.setAspectRatioMode(Qt::KeepAspectRatio);
        r.render(&p, QRectF(0, 0, size.width, size.height));
    }
    img = img.convertToFormat(QImage::Format_RGBA8888);
    auto out = std::make_shared<Image>();
    out->width = size.width;
    out->height = size.height;
    out->rgba.resize(size_t(size.width) * size.height * 4);
    for (int y = 0; y < img.height(); ++y)
        std::memcpy(out->rgba.data() + size_t(y) * size.width * 4, img.constScanLine(y),
                    size_t(size.width) * 4);
    return std::shared_ptr<const Image>(out);
}

void QtPlatform::appearance_maybe_changed() {
    Appearance a = desktop_appearance();
    if (a == appearance_)
        return;
    // Stored before the windows are told, so a nested call finds no difference and returns. The
    // loop uses a copy because a handler may open a window and change the list.
    appearance_ = a;
    for (auto* w : std::vector<QtWindow*>(windows_))
        w->notify_appearance(a);
}

// ---- public entry points ----

void prepare() {
    // The first call does the work and later ones return. The pointer has no lock, so call this
    // from the thread that will make the platform.
    if (prepared_fonts)
        return;
#ifdef GUI_QT_HAVE_FONTCONFIG
    std::packaged_task<void()> load([] { (void)FcInit(); });
    // The future is published before the thread starts, so ensure_application() can wait on it
    // straight away.
    prepared_fonts = new std::shared_future<void>(load.get_future().share());
    std::thread(std::move(load)).detach();
#endif
}

std::unique_ptr<Platform> make_platform(QtOptions options) {
    return std::make_unique<QtPlatform>(std::move(options));
}

void set_assets(Platform& platform, Assets assets) {
    // A platform of another kind is left as it is, without an error.
    if (auto* p = dynamic_cast<QtPlatform*>(&platform))
        p->set_assets(std::move(assets));
}

int run(Assets assets, std::function<void(App&)> on_launched, QtOptions options) {
    auto p = make_platform(std::move(options));
    // Passes a copy to the platform first, because the next line moves the original into the
    // application.
    set_assets(*p, assets);
    return App::run(std::move(p), std::move(assets), std::move(on_launched));
}

Result<void> capture_png(Window& window, const std::string& path) {
    auto* w = dynamic_cast<QtWindow*>(window.platform_window());
    if (!w)
        return fail("not a Qt window");
    // Works from the scene the window last produced. A window of another platform is reported as a
    // failure above.
    return w->capture_png(window.last_scene(), path);
}

} // namespace gui::qt
