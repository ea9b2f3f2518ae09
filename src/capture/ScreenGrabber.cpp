/*
 * Runs a timed loop on its own thread that reads pixels over a private X connection, edits them in
 * place and hands them on as YUV 4:2:0 frames. start checks the target and sets the connection up
 * on the caller's thread; after that run paces the pictures and grabOnce makes them, so the
 * connection needs no lock. X errors arrive through a process-wide handler that files the last one
 * by display, and takeError collects it before the next request is judged. A refused read costs
 * one picture, while a lost connection or a closed window ends the loop.
 */
#include "capture/ScreenGrabber.h"

#include "capture/ScreenPixels.h"
#include "foundation/Clock.h"
#include "platform/linux/X11OwnWindows.h"
#include "platform/linux/X11RootBackground.h"
#include "platform/linux/X11WindowPixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

using namespace Qt::StringLiterals;

namespace corvane {

using namespace media;

namespace {

// Xlib's error handler is process-wide and errors arrive on whichever thread reads them, so it is
// installed once and keeps the last error of the grab connections, leaving every other connection's
// to the handler before it.
std::mutex errorMutex;
// An entry exists only between watchErrors and unwatchErrors, and its presence is what marks a
// display as one of ours. Guarded by errorMutex.
std::map<Display*, int> lastErrors;
XErrorHandler previousErrorHandler = nullptr;

int keepError(Display* display, XErrorEvent* error)
{
    {
        const std::lock_guard lock(errorMutex);
        // Looked up with find, as operator[] would add the display and so claim a foreign
        // connection's errors.
        if (const auto it = lastErrors.find(display); it != lastErrors.end()) {
            it->second = error->error_code;
            return 0;
        }
    }
    // Called after the lock is released, so the other handler's code never runs while errorMutex
    // is held.
    return previousErrorHandler ? previousErrorHandler(display, error) : 0;
}

// A broken grab connection must end the grabbing, not the process: the default handler exits.
XIOErrorHandler previousIOErrorHandler = nullptr;

int keepIOError(Display* display)
{
    {
        const std::lock_guard lock(errorMutex);
        if (lastErrors.contains(display))
            return 0;  // the connection's exit handler marks it lost
    }
    return previousIOErrorHandler ? previousIOErrorHandler(display) : 0;
}

void watchErrors(Display* display)
{
    static std::once_flag installed;
    // Once per process: a second installation would get keepError back as the previous handler,
    // which would then call itself without end for foreign displays.
    std::call_once(installed, [] {
        previousErrorHandler = XSetErrorHandler(keepError);
        previousIOErrorHandler = XSetIOErrorHandler(keepIOError);
    });
    const std::lock_guard lock(errorMutex);
    lastErrors[display] = 0;
}

void unwatchErrors(Display* display)
{
    // Must come after the last takeError for this display, because takeError would create the
    // entry again.
    const std::lock_guard lock(errorMutex);
    lastErrors.erase(display);
}

// The error of the requests since the last call (0 for none); every request here waits for its reply.
int takeError(Display* display)
{
    const std::lock_guard lock(errorMutex);
    return std::exchange(lastErrors[display], 0);
}

// The window's rectangle in root coordinates, or none when it is gone or not viewable. Its failure
// paths empty the stored error so that it isn't blamed on the caller's next request.
std::optional<QRect> rootRectOf(Display* display, Window root, Window window)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
        takeError(display);
        return std::nullopt;
    }
    int x = 0;
    int y = 0;
    Window child = 0;
    // The attributes give a position relative to the parent, which may be a window manager's
    // frame, so the window's own (0, 0) is translated to the root instead.
    if (!XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) {
        takeError(display);
        return std::nullopt;
    }
    return QRect(x, y, attributes.width, attributes.height);
}

}  // namespace

// What the grab thread owns: the X connection, the read buffer and the scaler. It is built in
// start, then used and destroyed by run. Its address must stay the same for its whole life, as the
// exit handler set in start holds a pointer to it.
struct ScreenGrabber::Connection {
    Display* display = nullptr;
    Window root = 0;
    // Set by the exit handler from inside an Xlib call, so it can change during a request and is
    // looked at again after requests.
    bool lost = false;
    // Starts as the server's answer, and start clears it when a shared image can't be made. It
    // decides how image is allocated, read and freed.
    bool hasShm = false;
    bool hasFixes = false;
    bool redirected = false;  // top-level windows keep their content off-screen while the connection lives
    XImage* image = nullptr;
    XShmSegmentInfo segment{};
    QSize imageSize;
    Scaler scaler;
    // The desktop's background under windows of ours, kept for the whole recording of the root.
    std::unique_ptr<X11RootBackground> background;

    ~Connection()
    {
        // Goes first, as detaching the segment needs the display still open and watched.
        releaseImage();
        if (display) {
            unwatchErrors(display);
            // A connection that broke is left to the process: closing it would write to a dead socket.
            if (!lost)
                XCloseDisplay(display);
        }
    }

    void releaseImage()
    {
        if (!image)
            return;
        if (hasShm && segment.shmaddr) {
            // The server is told to detach only while it can be reached; this process's own
            // mapping is dropped either way.
            if (!lost)
                XShmDetach(display, &segment);
            shmdt(segment.shmaddr);
            segment = {};
        }
        XDestroyImage(image);
        image = nullptr;
    }

    // Prepares the buffer for pictures of this size and replaces the one before. On false, start
    // tries again without shared memory, whereas grabOnce ends the recording.
    bool makeImage(const QSize& size)
    {
        releaseImage();
        imageSize = size;
        if (!hasShm)
            return true;  // XGetImage makes one for every picture
        const int screen = DefaultScreen(display);
        image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                                nullptr, &segment, static_cast<unsigned>(size.width()),
                                static_cast<unsigned>(size.height()));
        if (!image)
            return false;
        // Sized from bytes_per_line, which can include row padding. At 1920 × 1080 with 7680 bytes
        // a row it is 8,294,400 bytes.
        segment.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * image->height,
                               IPC_CREAT | 0600);
        if (segment.shmid < 0)
            return false;
        segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
        segment.readOnly = False;
        const bool attached = segment.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display, &segment);
        // XShmAttach only queues its request. The round trip makes the server attach, or refuse,
        // before the segment is marked for removal and before takeError is asked.
        XSync(display, False);
        shmctl(segment.shmid, IPC_RMID, nullptr);  // gone once both sides detach
        if (!attached || takeError(display) != 0) {
            // shmat reports failure as -1, not null; it is turned into null so that releaseImage
            // doesn't take it for a mapping.
            if (segment.shmaddr == reinterpret_cast<char*>(-1))
                segment.shmaddr = nullptr;
            return false;
        }
        return true;
    }

    // Reads drawable's pixels at (x, y) of imageSize into image; false when the server refused. The
    // refusal is taken here, so that it is not read as the answer to the next request.
    bool read(Drawable drawable, int x, int y)
    {
        if (hasShm) {
            const bool read = XShmGetImage(display, drawable, image, x, y, AllPlanes);
            // takeError stands first in the condition so that the stored error is emptied even
            // when the read itself returned false.
            return (takeError(display) == 0) && read;
        }
        // XGetImage allocates a new image for every picture, so the previous one is freed here. A
        // failed read leaves image null, which releaseImage accepts.
        if (image)
            XDestroyImage(image);
        image = XGetImage(display, drawable, x, y, static_cast<unsigned>(imageSize.width()),
                          static_cast<unsigned>(imageSize.height()), AllPlanes, ZPixmap);
        return (takeError(display) == 0) && image;
    }

    // The window's pixels into canvas, wherever it stands: from its top-level's pixmap, else the part of
    // it on screen with the rest cleared. False when nothing could be read.
    bool readWindow(Window window, const QRect& place)
    {
        const auto failed = [this] { return takeError(display) != 0; };
        const std::size_t length = std::size_t(imageSize.width()) * std::size_t(imageSize.height());
        canvas.resize(length);
        // The pixmap holds the window's content even where other windows cover it or the screen
        // ends, so it is tried before the screen.
        if (redirected) {
            if (const auto backing = X11WindowPixels::backingOf(display, window, failed)) {
                const bool done = read(Drawable(backing->pixmap), backing->offset.x(), backing->offset.y());
                // Released whether or not the read worked. read has already taken its own error,
                // so what failed sees here belongs to the release.
                X11WindowPixels::release(display, *backing, failed);
                if (done && image && image->bits_per_pixel == 32) {
                    // Copied row by row because the image's rows may be padded, while the canvas
                    // is packed at four bytes a pixel.
                    for (int y = 0; y < imageSize.height(); ++y)
                        std::memcpy(canvas.data() + std::ptrdiff_t(y) * imageSize.width(),
                                    image->data + std::ptrdiff_t(y) * image->bytes_per_line,
                                    std::size_t(imageSize.width()) * 4);
                    return true;
                }
            }
        }
        // Opaque black, for the parts of the window that the on-screen read doesn't fill.
        std::fill(canvas.begin(), canvas.end(), 0xff000000u);
        return X11WindowPixels::readOnScreenPart(display, window, place,
                                                 reinterpret_cast<std::uint8_t*>(canvas.data()), imageSize.width() * 4,
                                                 failed);
    }

    std::vector<std::uint32_t> canvas;  // a window's picture, imageSize
};

// Opens a connection just for this question, so it needs no running grabber and can't disturb one.
std::optional<QSize> ScreenGrabber::windowSize(std::uint64_t window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return std::nullopt;
    watchErrors(display);
    XWindowAttributes attributes{};
    const bool found = XGetWindowAttributes(display, window, &attributes) && takeError(display) == 0;
    unwatchErrors(display);
    XCloseDisplay(display);
    if (!found)
        return std::nullopt;
    return QSize(attributes.width, attributes.height);
}

Result<std::unique_ptr<ScreenGrabber>> ScreenGrabber::start(const Target& target, Clock& clock, Callbacks callbacks)
{
    auto connection = std::make_unique<Connection>();
    connection->display = XOpenDisplay(nullptr);
    if (!connection->display)
        return Error{ErrorCode::Invalid, u"no X display"_s};
    Display* display = connection->display;
    watchErrors(display);
    // Without this, Xlib's default exit handler would end the process once keepIOError returned.
    // The pointer stays good when the unique_ptr is moved into the grabber, as the object itself
    // doesn't move.
    XSetIOErrorExitHandler(
        display, [](Display*, void* data) { static_cast<Connection*>(data)->lost = true; }, connection.get());
    connection->root = DefaultRootWindow(display);
    int major = 0;
    int minor = 0;
    Bool pixmaps = False;
    connection->hasShm = XShmQueryVersion(display, &major, &minor, &pixmaps);
    int eventBase = 0;
    int errorBase = 0;
    connection->hasFixes = XFixesQueryExtension(display, &eventBase, &errorBase);
    // Redirected top-levels keep their whole content, also what lies beyond the screen's edge.
    connection->redirected =
        X11OwnWindows::redirectTopLevels(display, [display] { return takeError(display) != 0; });
    // Needed only for root pictures, where windows of ours are painted out and something has to
    // show in their place.
    if (connection->redirected && !target.window) {
        connection->background = std::make_unique<X11RootBackground>(clock);
        connection->background->watch(display);
        // Drops an error left by the setup, so that the window check below isn't failed by it.
        takeError(display);
    }

    QSize size = target.region.size();
    // A window's size comes from the server and the region is ignored; it becomes the first
    // imageSize.
    if (target.window) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, target.window, &attributes) || takeError(display) != 0)
            return Error{ErrorCode::NotFound, u"no window %1"_s.arg(target.window), 0, u"windowNotShareable"_s};
        size = QSize(attributes.width, attributes.height);
    }
    if (size.isEmpty() || target.outputSize.isEmpty())
        return Error{ErrorCode::Invalid, u"nothing to record"_s};
    if (!connection->makeImage(size)) {
        connection->hasShm = false;  // a server on another machine: plain reads
        if (!connection->makeImage(size))
            return Error{ErrorCode::Invalid, u"can't read the screen"_s};
    }
    std::unique_ptr<ScreenGrabber> grabber(new ScreenGrabber(std::move(connection), target, clock, std::move(callbacks)));
    // Started last, when the members are built and the connection is ready. The raw pointer holds
    // because the destructor joins the thread before the object goes.
    grabber->m_thread = std::thread([raw = grabber.get()] { raw->run(); });
    return grabber;
}

ScreenGrabber::ScreenGrabber(std::unique_ptr<Connection> connection, Target target, Clock& clock, Callbacks callbacks)
    : m_connection(std::move(connection)), m_target(std::move(target)), m_clock(clock),
      m_callbacks(std::move(callbacks)), m_leaveOut(m_target.leaveOut)
{
}

ScreenGrabber::~ScreenGrabber()
{
    // Waits for the picture being taken, callback included. It must not run on the grab thread, so
    // a callback may not destroy the grabber.
    requestStop();
    if (m_thread.joinable())
        m_thread.join();
}

void ScreenGrabber::requestStop()
{
    {
        // The flag is set under the mutex although it is atomic: otherwise it could change between
        // the waiter's check and its sleep, and the wake-up would be missed.
        const std::lock_guard lock(m_wakeMutex);
        m_stopping = true;
    }
    m_wake.notify_all();
}

void ScreenGrabber::setLeaveOut(QList<std::uint64_t> windows) { m_leaveOut.set(std::move(windows)); }

void ScreenGrabber::run()
{
    // In nanoseconds: 30 pictures a second give 33,333,333. Zero or a negative rate counts as one
    // a second.
    const auto period = static_cast<std::uint64_t>(1e9 / std::max(1, m_target.framesPerSecond));
    std::uint64_t next = m_clock.uptimeNanoseconds();
    while (!m_stopping.load()) {
        const std::uint64_t now = m_clock.uptimeNanoseconds();
        if (now < next) {
            // Up to a whole period: a stop must not wait it out.
            std::unique_lock lock(m_wakeMutex);
            // However the wait ends, the loop reads the clock again, so an early wake-up takes no
            // picture early.
            m_wake.wait_for(lock, std::chrono::nanoseconds(std::min(next - now, period)),
                            [this] { return m_stopping.load(); });
            continue;
        }
        // At 30 a second and 100 ms late, three periods are counted as skipped and next moves on
        // by 99,999,999 ns, staying on the original beat. A delay of up to one period skips
        // nothing and the next picture simply follows sooner.
        if (now > next + period) {  // fell behind: skip the pictures that are already late
            m_framesSkipped += static_cast<std::int64_t>((now - next) / period);
            next += (now - next) / period * period;
        }
        next += period;
        if (!grabOnce())
            break;
    }
    // Closed here rather than by the destructor, which then has only a finished thread to join.
    m_connection.reset();
    // Set after the connection is closed, so isRunning turning false means the X side is finished
    // too. During onFailure it still returns true.
    m_ended = true;
}

// Runs on the grab thread. grabOnce returns false right after calling it, and run then leaves the
// loop, which keeps the report to one.
void ScreenGrabber::end(const Error& error)
{
    if (m_callbacks.onFailure)
        m_callbacks.onFailure(error);
}

// Takes one picture and delivers it. True means carry on, also when this picture was dropped;
// false means the failure has been reported and the loop must stop.
bool ScreenGrabber::grabOnce()
{
    Connection& connection = *m_connection;
    Display* display = connection.display;
    // Taken before the first request, so the stamp doesn't include the time spent reading and
    // converting.
    const std::uint64_t capturedAt = m_clock.uptimeNanoseconds();
    QPoint origin = m_target.region.topLeft();
    std::uint8_t* pixels = nullptr;
    int stride = 0;
    QSize size = connection.imageSize;
    QRegion coveredBefore;
    if (m_target.window) {
        XWindowAttributes attributes{};
        const bool read = XGetWindowAttributes(display, m_target.window, &attributes);
        const int error = takeError(display);
        if (connection.lost) {
            end(Error{ErrorCode::Network, u"the X connection was lost"_s});
            return false;
        }
        // Only the server's word that the window does not exist ends the recording; any other refusal
        // loses this picture alone.
        if (!read && error == BadWindow) {
            end(Error{ErrorCode::NotFound, u"the recorded window closed"_s, 0, u"windowNotShareable"_s});
            return false;
        }
        if (!read || attributes.map_state != IsViewable)
            return true;  // minimised: no picture until it is back
        size = QSize(attributes.width, attributes.height);
        // The buffers follow the window's new size; the output size stays, and the fitting below
        // makes up the difference.
        if (size != connection.imageSize && !connection.makeImage(size)) {
            end(Error{ErrorCode::Invalid, u"can't read the window"_s});
            return false;
        }
        const std::optional<QRect> placed = rootRectOf(display, connection.root, m_target.window);
        // The window can be unmapped or closed since the check above. The picture is dropped, and
        // the next call finds out which it was.
        if (!placed)
            return true;
        origin = placed->topLeft();
        if (!connection.readWindow(m_target.window, *placed)) {
            if (connection.lost) {
                end(Error{ErrorCode::Network, u"the X connection was lost"_s});
                return false;
            }
            return true;
        }
        pixels = reinterpret_cast<std::uint8_t*>(connection.canvas.data());
        stride = size.width() * 4;
    } else {
        // Asked before the read too: a window of ours hidden between the read and paintOut's look would
        // otherwise stay in the picture.
        if (const QList<std::uint64_t> leaveOut = m_leaveOut.get(); !leaveOut.isEmpty())
            coveredBefore = X11OwnWindows::ownWindowsOver(display, QRect(origin, size), leaveOut,
                                                          [display] { return takeError(display) != 0; });
        if (!connection.read(connection.root, origin.x(), origin.y())) {
            if (connection.lost) {
                end(Error{ErrorCode::Network, u"the X connection was lost"_s});
                return false;
            }
            return true;
        }
        XImage* image = connection.image;
        // The code below addresses four bytes a pixel, so another layout gives no pictures,
        // without reporting a failure.
        if (!image || image->bits_per_pixel != 32)
            return true;
        pixels = reinterpret_cast<std::uint8_t*>(image->data);
        stride = image->bytes_per_line;
    }
    const QRect bounds(origin, size);

    if (!m_target.window) {
        // Events are handled before painting, so that a changed desktop background can be noticed
        // before it is used in this picture.
        if (connection.background && !connection.lost)
            connection.background->takeEvents(display);
        X11OwnWindows::paintOut(display, pixels, stride, bounds, m_leaveOut.get(), connection.redirected,
                                [display] { return takeError(display) != 0; }, coveredBefore,
                                connection.background.get());
        // Copied to an atomic because the background object belongs to the grab thread while
        // backgroundReads may be called from another.
        if (connection.background)
            m_backgroundReads = connection.background->reads();
    }
    if (m_target.showsCursor && connection.hasFixes) {
        if (XFixesCursorImage* cursor = XFixesGetCursorImage(display)) {
            // The cursor's position is that of its hot spot, in root coordinates. With x 500, a
            // hot spot 4 in and an origin at 100, the image starts at column 396; it may start
            // below zero, hence the bounds checks.
            const int left = cursor->x - cursor->xhot - origin.x();
            const int top = cursor->y - cursor->yhot - origin.y();
            for (int y = 0; y < cursor->height; ++y) {
                const int row = top + y;
                if (row < 0 || row >= size.height())
                    continue;
                for (int x = 0; x < cursor->width; ++x) {
                    const int column = left + x;
                    if (column < 0 || column >= size.width())
                        continue;
                    // Premultiplied ARGB in an unsigned long.
                    const auto argb = static_cast<std::uint32_t>(cursor->pixels[y * cursor->width + x]);
                    const std::uint32_t alpha = argb >> 24;
                    if (alpha == 0)
                        continue;
                    std::uint8_t* pixel = pixels + static_cast<std::ptrdiff_t>(row) * stride + column * 4;
                    for (int channel = 0; channel < 3; ++channel) {
                        const std::uint32_t source = (argb >> (8 * channel)) & 0xff;
                        // The source is already multiplied by alpha, so only the picture is
                        // weighted: source 100 at alpha 128 over 200 gives 100 + 200 × 127 / 255 =
                        // 199. Channel 0 is the lowest byte, blue, in both.
                        pixel[channel] = static_cast<std::uint8_t>(source + pixel[channel] * (255 - alpha) / 255);
                    }
                }
            }
            XFree(cursor);
        }
        takeError(display);
    }
    // Painting out and the cursor make requests too, so a connection lost there ends the recording
    // before a half-edited picture is delivered.
    if (connection.lost) {
        end(Error{ErrorCode::Network, u"the X connection was lost"_s});
        return false;
    }

    // A window that changed size is fitted into the size it had at the start, keeping its shape.
    const QSize output = m_target.outputSize;
    QSize fitted = output;
    if (m_target.window) {
        // A window now 1000 × 1000 in a 1280 × 720 output becomes 720 × 720. Sides are cut to even
        // numbers, at least 2, because the chroma planes have half the size.
        fitted = size.scaled(output, Qt::KeepAspectRatio);
        fitted = QSize(std::max(2, fitted.width() & ~1), std::max(2, fitted.height() & ~1));
    }
    // A new frame every time, since onFrame is given ownership of it.
    Frame picture = makeFrame();
    if (!picture)
        return true;
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = output.width();
    picture->height = output.height();
    if (av_frame_get_buffer(picture.get(), 0) < 0)
        return true;
    // Bars will remain around the picture, so the planes are first filled with black: 16 for luma
    // and 128 for chroma in the limited range.
    if (fitted != output) {
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? output.height() : output.height() / 2;
            std::memset(picture->data[plane], plane == 0 ? 16 : 128,
                        static_cast<std::size_t>(picture->linesize[plane]) * rows);
        }
    }
    // Even offsets keep the chroma planes, which start at half of them, in line with luma. The 720
    // wide picture above starts at column 280, and at 140 in chroma.
    const int left = ((output.width() - fitted.width()) / 2) & ~1;
    const int top = ((output.height() - fitted.height()) / 2) & ~1;
    std::uint8_t* planes[3] = {picture->data[0] + top * picture->linesize[0] + left,
                               picture->data[1] + top / 2 * picture->linesize[1] + left / 2,
                               picture->data[2] + top / 2 * picture->linesize[2] + left / 2};
    // With nothing to scale, the direct conversion writes from the planes' start; fitted equals
    // output here, so there are no bars.
    if (size == output) {
        screenPixelsToYuv420(pixels, stride, size, picture->data, picture->linesize);
    } else {
        // The call takes over the old context and returns it if the sizes still match, or frees it
        // and makes another. Hence release before and reset after, so that it is never freed
        // twice.
        connection.scaler.reset(sws_getCachedContext(connection.scaler.release(), size.width(), size.height(),
                                                     AV_PIX_FMT_BGR0, fitted.width(), fitted.height(),
                                                     AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!connection.scaler)
            return true;
        const std::uint8_t* source[1] = {pixels};
        const int sourceStride[1] = {stride};
        sws_scale(connection.scaler.get(), source, sourceStride, 0, size.height(), planes, picture->linesize);
    }
    ++m_framesGrabbed;
    // Called on the grab thread, so a slow receiver delays the next picture and can cause skipped
    // ones.
    if (m_callbacks.onFrame)
        m_callbacks.onFrame(std::move(picture), capturedAt);
    return true;
}

}  // namespace corvane
