/*
 * Runs a screenshot request from the choice of a target to the feedback sentence. Each request is
 * a coroutine that claims the busy flag, awaits the user's pick where one is needed, grabs the
 * image and passes it to one common delivery step. Delivery encodes a PNG, fills the clipboard if
 * copying is on, and writes the file on a pool thread before reporting back on the main thread.
 * Because the controller may be destroyed during any wait, the coroutines hold a guarded pointer
 * and test it before touching members again.
 */
#include "capture/CaptureController.h"

#include "capture/Shutter.h"
#include "foundation/Async.h"
#include "foundation/BackgroundPool.h"
#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "foundation/FileWrites.h"
#include "foundation/Log.h"
#include "platform/ScreenSource.h"
#include "ui/FolderChooser.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QLocale>
#include <QMimeData>
#include <QPointer>
#include <QStandardPaths>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

const QString copyKey = u"capture.copy"_s;
const QString downloadKey = u"capture.download"_s;
const QString folderKey = u"capture.folder"_s;
constexpr auto screenPickPause = 50ms;

// A missing value, or one stored with another type, gives the fallback instead of being converted.
bool storedBool(const Defaults& defaults, const QString& key, bool fallback)
{
    return defaults.kind(key) == Defaults::Kind::Bool ? defaults.boolValue(key, fallback) : fallback;
}

// Dots stand in for colons in the time, so 14:07:09 ends the name as "at 14.07.09". Two shots
// within one second get the same base, and the counter in candidate() tells them apart.
QString baseName(const QString& prefix, const QDateTime& now)
{
    // Fixed digits and calendar whatever the user's locale: the name is part of the file's identity.
    return prefix + u' ' + QLocale::c().toString(now.toLocalTime(), u"yyyy-MM-dd 'at' HH.mm.ss"_s);
}

// Counter 1 is the plain name and numbering starts at 2: "X.png", "X (2).png", "X (3).png".
QString candidate(const QString& folder, const QString& base, const QString& extension, int counter)
{
    const QString name = counter < 2 ? base + u'.' + extension : u"%1 (%2).%3"_s.arg(base).arg(counter).arg(extension);
    return QDir(folder).filePath(name);
}

// An empty array stands for failure, and deliver() tests for just that.
QByteArray defaultEncodePNG(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        return {};
    return bytes;
}

// TIFF support comes from an optional Qt plugin. Without it the result is empty and the clipboard
// carries the PNG alone.
QByteArray encodeTIFF(const QImage& image)
{
    if (!QImageWriter::supportedImageFormats().contains("tiff"))
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tiff");
    return writer.write(image) ? bytes : QByteArray();
}

}  // namespace

// Any function left empty in the environment is replaced by the desktop's own, so later code calls
// them without a check. m_env is initialised first because the screen, the selection and the
// picker are all built from its source. The last two are children of this object, which deletes
// them.
CaptureController::CaptureController(Environment environment, QObject* parent)
    : QObject(parent), m_env(std::move(environment)), m_screen(m_env.source),
      m_selection(new AreaSelection(m_env.source, this)), m_picker(new TargetPicker(m_env.source, this))
{
    if (!m_env.shutter)
        m_env.shutter = playShutter;
    if (!m_env.clipboard)
        m_env.clipboard = [](QMimeData* data) { QGuiApplication::clipboard()->setMimeData(data); };
    if (!m_env.encodePNG)
        m_env.encodePNG = defaultEncodePNG;
    if (!m_env.chooseDirectory)
        m_env.chooseDirectory = chooseFolderInDialog;
    // The fields are set directly here, not through the assign functions, so construction emits no
    // signal.
    m_copiesToClipboard = storedBool(m_env.defaults, copyKey, true);
    m_savesToFile = storedBool(m_env.defaults, downloadKey, false);
    const QString stored = m_env.defaults.kind(folderKey) == Defaults::Kind::String
                               ? m_env.defaults.string(folderKey)
                               : QString();
    m_folder = stored.isEmpty() ? systemScreenshotFolder() : QDir::cleanPath(stored);
}

CaptureController::~CaptureController() = default;

// Changes the value and tells listeners, without storing it. The setter adds the storing, while
// reloadPreferences() uses this alone because its value comes from the store. Setting the same
// value again emits nothing.
void CaptureController::assignCopies(bool on)
{
    if (on == m_copiesToClipboard)
        return;
    m_copiesToClipboard = on;
    Q_EMIT copiesToClipboardChanged(on);
}

void CaptureController::assignSaves(bool on)
{
    if (on == m_savesToFile)
        return;
    m_savesToFile = on;
    Q_EMIT savesToFileChanged(on);
}

void CaptureController::setCopiesToClipboard(bool on)
{
    assignCopies(on);
    m_env.defaults.set(copyKey, on);
}

void CaptureController::setSavesToFile(bool on)
{
    assignSaves(on);
    m_env.defaults.set(downloadKey, on);
}

// The path is cleaned before it is stored and compared, so "/a/b/../c/" and "/a/c" count as one
// folder and no change is signalled between them. Saving is switched on even when the folder stays
// the same.
void CaptureController::setFolder(const QString& path)
{
    const QString cleaned = QDir::cleanPath(path);
    m_env.defaults.set(folderKey, cleaned);
    if (cleaned != m_folder) {
        m_folder = cleaned;
        Q_EMIT folderChanged(cleaned);
    }
    setSavesToFile(true);
}

void CaptureController::chooseFolder()
{
    const std::optional<QString> chosen = m_env.chooseDirectory(m_folder);
    // A cancelled dialog changes nothing, not even whether files are saved.
    if (chosen && !chosen->isEmpty())
        setFolder(*chosen);
}

// Takes both switches from the store again with the same fallbacks as the constructor; listeners
// hear only of a value that differs.
void CaptureController::reloadPreferences()
{
    assignCopies(storedBool(m_env.defaults, copyKey, true));
    assignSaves(storedBool(m_env.defaults, downloadKey, false));
}

// A QCoro task starts at once and keeps running after its Task object is dropped, so discarding
// the result lets the request go on by itself. The same holds for the two functions below.
void CaptureController::captureArea()
{
    (void)area();
}

void CaptureController::captureScreen()
{
    (void)screen();
}

void CaptureController::captureWindow()
{
    (void)window();
}

bool CaptureController::isPicking() const
{
    return m_selection->isActive() || m_picker->isActive();
}

// Both are ended with no choice, as nothing here records which of them is open.
void CaptureController::cancelPicking()
{
    m_selection->finish(std::nullopt);
    m_picker->finish(std::nullopt);
}

void CaptureController::feedback(const QString& text) const
{
    if (m_onFeedback)
        m_onFeedback(text);
}

// Names the application a screenshot is filed under. The source's own idea of the front window
// decides when the list contains it; otherwise the window list is searched from the front. A
// window without an owner name gives none, rather than the name of some window behind it.
std::optional<QString> CaptureController::frontApp() const
{
    const auto own = std::int32_t(getpid());
    const QList<ScreenWindow> windows = m_env.source.windows();
    // The window the user works in names the application, ours too: Corvane in front is Corvane.
    if (const std::optional<std::uint32_t> front = m_env.source.frontWindow()) {
        for (const ScreenWindow& window : windows) {
            if (window.id != front)
                continue;
            if (window.pid == own)
                return QGuiApplication::applicationDisplayName();
            return window.owner.isEmpty() ? std::nullopt : std::optional<QString>(window.owner);
        }
    }
    // Nothing in front that the list knows: the list runs front to back, and the first normal window
    // of another process is in front; ours above it are panels and pills, not what the user works in.
    for (const ScreenWindow& window : windows) {
        // Layer 0 holds normal windows. An entry whose layer is unknown is passed over, and so is
        // any window of this process.
        if (!window.layer || *window.layer != 0 || (window.pid && *window.pid == own))
            continue;
        return window.owner.isEmpty() ? std::nullopt : std::optional<QString>(window.owner);
    }
    return std::nullopt;
}

// Every way out after m_busy is set must clear it, or all later requests would be refused. The one
// exception is a destroyed controller, whose flag no longer exists.
QCoro::Task<> CaptureController::area()
{
    if (m_busy)
        co_return;
    m_busy = true;
    // Read before the selection starts, while the window the user was working in is still in
    // front.
    const std::optional<QString> app = frontApp();
    if (!m_env.source.isAvailable()) {
        feedback(u"Allow Screen Recording in Settings to capture"_s);
        m_busy = false;
        co_return;
    }
    // The coroutine can outlive the controller. Once it has been suspended, even reading m_busy
    // would touch freed memory unless this pointer is tested first.
    QPointer<CaptureController> self(this);
    const std::optional<AreaSelection::Selection> selected = co_await m_selection->run();
    if (!self)
        co_return;
    if (selected)
        co_await capture(selected->displayID, QRectF(selected->rect), app);
    // Tested again because capture() suspends too, while the file is being written.
    if (self)
        m_busy = false;
}

// Shows the picker only when there is more than one display to choose from. A single display is
// captured at once, and an empty list passes the id 0 on to capture().
QCoro::Task<> CaptureController::screen()
{
    if (m_busy)
        co_return;
    m_busy = true;
    if (!m_env.source.isAvailable()) {
        feedback(u"Allow Screen Recording in Settings to capture"_s);
        m_busy = false;
        co_return;
    }
    const std::optional<QString> app = frontApp();
    QPointer<CaptureController> self(this);
    const QList<ScreenDisplay> displays = m_env.source.displays();
    if (displays.size() > 1) {
        const std::optional<TargetPicker::Picked> picked = co_await m_picker->run(TargetPicker::Kind::Screen,
                                                                                  u"capture"_s);
        if (!self)
            co_return;
        if (picked && picked->kind == TargetPicker::Kind::Screen) {
            // The overlays go first, so that none is in the picture.
            co_await sleepFor(m_env.clock, screenPickPause);
            // The pause is another suspension, so the controller may have gone since the test
            // above.
            if (self)
                co_await capture(picked->id, std::nullopt, app);
        }
    } else {
        co_await capture(displays.isEmpty() ? 0 : displays.first().id, std::nullopt, app);
    }
    if (self)
        m_busy = false;
}

// Unlike the other two requests, this one names the application by the picked window's owner, not
// by what was in front. It also goes straight to deliver(), since the window image brings its own
// width in points.
QCoro::Task<> CaptureController::window()
{
    if (m_busy)
        co_return;
    m_busy = true;
    if (!m_env.source.isAvailable()) {
        feedback(u"Allow Screen Recording in Settings to capture"_s);
        m_busy = false;
        co_return;
    }
    QPointer<CaptureController> self(this);
    const std::optional<TargetPicker::Picked> picked = co_await m_picker->run(TargetPicker::Kind::Window,
                                                                              u"capture"_s);
    if (!self)
        co_return;
    if (picked && picked->kind == TargetPicker::Kind::Window) {
        const CaptureResult<WindowImage> result = m_screen.windowImage(picked->id);
        if (const auto* image = std::get_if<WindowImage>(&result)) {
            // Stays empty when the window has closed since the pick or has no owner name; the
            // picture is delivered all the same.
            std::optional<QString> app;
            for (const ScreenWindow& entry : m_env.source.windows()) {
                if (entry.id && *entry.id == picked->id) {
                    if (!entry.owner.isEmpty())
                        app = entry.owner;
                    break;
                }
            }
            co_await deliver(image->image, image->pointWidth, app);
        } else {
            Log::info(u"capture: window image failed: "_s + description(std::get<ScreenCaptureError>(result)));
            feedback(u"Couldn't capture the window"_s);
        }
    } else if (!picked && m_picker->clickedOwnWindow()) {
        // Our windows are never offered for a pick; without a word the click would seem lost.
        feedback(u"Corvane's own windows can't be picked. Capture an area or the screen instead"_s);
    }
    if (self)
        m_busy = false;
}

// Grabs a display, or the part of it inside rect, and works out the width in points that deliver()
// needs for the resolution.
QCoro::Task<> CaptureController::capture(std::uint32_t display, std::optional<QRectF> rect, std::optional<QString> app)
{
    const CaptureResult<QImage> result = m_screen.displayImage(display, rect);
    const auto* image = std::get_if<QImage>(&result);
    if (!image) {
        Log::info(u"capture: screen image failed: "_s + description(std::get<ScreenCaptureError>(result)));
        feedback(u"Couldn't capture the screen"_s);
        co_return;
    }
    // Without a rect the display's frame supplies the width. If the display is no longer listed
    // the width stays 0, which deliver() treats as one pixel per point.
    double width = rect ? rect->width() : 0;
    if (!rect) {
        for (const ScreenDisplay& each : m_env.source.displays()) {
            if (each.id == display)
                width = each.frame.width();
        }
    }
    co_await deliver(*image, width, std::move(app));
}

// Takes the image by value because it changes its resolution and has to keep it across the wait
// below.
QCoro::Task<> CaptureController::deliver(QImage image, double pointWidth, std::optional<QString> app)
{
    m_env.shutter();
    // The PNG records the size in points: its resolution is 72 dpi times the pixels per point.
    const double scale = pointWidth > 0 ? image.width() / pointWidth : 1.0;
    // An image of 800 pixels for 400 points has scale 2, thus 144 dpi; divided by 0.0254 metres
    // per inch that is 5669 dots per metre. At scale 1 it is 2835. It must be set before encoding
    // to get into the PNG.
    const int dotsPerMeter = int(std::lround(72.0 * scale / 0.0254));
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    const QByteArray png = m_env.encodePNG(image);
    if (png.isEmpty()) {
        // The shutter has played: say that nothing came of it.
        feedback(u"Couldn't capture the screen"_s);
        co_return;
    }
    // Read once, like the saving switch below, so that the final sentence tells what was done even
    // if the user flips a switch during the wait.
    const bool copies = m_copiesToClipboard;
    if (copies) {
        auto* data = new QMimeData;
        data->setData(u"image/png"_s, png);
        if (const QByteArray tiff = encodeTIFF(image); !tiff.isEmpty())
            data->setData(u"image/tiff"_s, tiff);
        m_env.clipboard(data);
    }

    const bool saves = m_savesToFile;
    // A file is written in either case; the switch only decides between the user's folder and the
    // library's.
    const QString target = saves ? m_folder : m_env.libraryFolder;
    const QDateTime now = m_env.clock.now();
    OneShot<std::optional<QString>> written;
    // The job captures values only and calls a static function, so it needs nothing from the
    // controller, which may be destroyed while it runs.
    backgroundPool().start([written, target, now, png] {
        std::optional<QString> path = writeNewFile(target, u"Screenshot"_s, u"png"_s, now, png);
        // Brings the result back to the main thread. The call is queued on the application object
        // because that does not depend on this controller still being there.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [written, path] { written.set(path); }, Qt::QueuedConnection);
    });
    QPointer<CaptureController> self(this);
    const std::optional<QString> path = co_await written.wait();
    if (!self)
        co_return;
    if (path && m_onSaved)
        m_onSaved(*path, app);

    const QString name = QFileInfo(m_folder).fileName();
    const bool ok = path.has_value();
    // The clipboard was filled before the write began, so a failed write still reports the copy.
    // With saving off, the sentence names no folder.
    if (copies && !saves)
        feedback(ok ? u"Copied to clipboard"_s : u"Copied. Couldn't save the screenshot"_s);
    else if (copies)
        feedback(ok ? u"Copied and saved to "_s + name : u"Copied. Couldn't save to "_s + name);
    else if (!saves)
        feedback(ok ? u"Saved to your account"_s : u"Couldn't save the screenshot"_s);
    else
        feedback(ok ? u"Saved to "_s + name : u"Couldn't save to "_s + name);
}

// Only looks for a free name and reserves nothing; another process may take it before it is used.
// writeNewFile() therefore does its own search.
QString CaptureController::nextFileURL(const QString& folder, const QString& prefix, const QString& extension,
                                       const QDateTime& now)
{
    const QString base = baseName(prefix, now);
    for (int counter = 1;; ++counter) {
        const QString path = candidate(folder, base, extension, counter);
        // exists() follows links and reports a dangling one as absent, so links are tested
        // separately to count as taken.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return path;
    }
}

// Searches for a name by trying to create it: the exclusive open checks and claims in one step,
// leaving no gap for another writer.
std::optional<QString> CaptureController::writeNewFile(const QString& folder, const QString& prefix,
                                                       const QString& extension, const QDateTime& now,
                                                       const QByteArray& data)
{
    QDir().mkpath(folder);  // a failure shows in the open below
    const QString base = baseName(prefix, now);
    for (int counter = 1;; ++counter) {
        const QString path = candidate(folder, base, extension, counter);
        const Result<int> opened = openForWriting(path, WriteOpening::Exclusive, 0644);
        if (!opened) {
            // Only a taken name moves on to the next counter. Any other error, such as a folder
            // that cannot be written, would come back for every name and keep the loop going
            // forever.
            if (opened.error().status == EEXIST)
                continue;  // taken, perhaps a moment ago: never write over it
            return std::nullopt;
        }
        const int fd = opened.value();
        qsizetype done = 0;
        while (done < data.size()) {
            // write() may accept fewer bytes than asked, so each round continues at `done`. An
            // interruption by a signal is retried, while an error or a zero count ends the loop
            // and leaves `done` short.
            const ssize_t n = ::write(fd, data.constData() + done, std::size_t(data.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        // Closed whether or not the writing succeeded, so the descriptor never leaks. The result
        // matters because some file systems report a failed write only on close.
        const bool closed = ::close(fd) == 0;
        if (done != data.size() || !closed) {
            removeFile(path);  // a half file is no screenshot
            return std::nullopt;
        }
        return path;
    }
}

// The Screenshots folder is used if it is already there and is not created here. A plain file of
// that name does not count.
QString CaptureController::systemScreenshotFolder()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty()) {
        const QString screenshots = QDir(pictures).filePath(u"Screenshots"_s);
        if (QFileInfo(screenshots).isDir())
            return screenshots;
    }
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

}  // namespace corvane
