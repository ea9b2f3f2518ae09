#include "app/WindowFrameMemory.h"

#include "foundation/Defaults.h"
#include "platform/WindowPlace.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindowStateChangeEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// How much of a restored frame's top (where it is dragged from) must lie on a screen.
constexpr int visibleGrip = 48;
// Moves and resizes come in runs while the user drags.
constexpr int saveDelayMilliseconds = 400;

}  // namespace

WindowFrameMemory::WindowFrameMemory(QWidget* window, Defaults& defaults)
    : QObject(window), m_window(window), m_defaults(defaults), m_saveSoon(new QTimer(this))
{
    m_saveSoon->setSingleShot(true);
    m_saveSoon->setInterval(saveDelayMilliseconds);
    connect(m_saveSoon, &QTimer::timeout, this, &WindowFrameMemory::save);

    const QVariantMap saved = defaults.dictionary(key);
    const QRect frame(saved.value(u"x"_s).toInt(), saved.value(u"y"_s).toInt(), saved.value(u"width"_s).toInt(),
                      saved.value(u"height"_s).toInt());
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.append(screen->availableGeometry());
    if (std::optional<QRect> placed = placeable(frame, screens)) {
        placed->setSize(placed->size().expandedTo(window->minimumSize()));
        // The screen that shows the most of it.
        const auto shown = [&](const QRect& screen) {
            const QRect part = screen.intersected(*placed);
            return qint64(part.width()) * part.height();
        };
        const QRect screen = *std::ranges::max_element(screens, {}, shown);
        // Placed by its outer frame, as it was saved: the window manager puts its frame's corner there,
        // so the window starts framed (the sign-in screens) where the frameless one was left, and a
        // framed one where it was left, not a title strip's height higher.
        const QRect place = fitted(*placed, screen, window->minimumSize());
        window->resize(place.size());
        window->move(place.topLeft());
        m_normal = place;
        if (saved.value(u"maximized"_s).toBool())
            window->setWindowState(window->windowState() | Qt::WindowMaximized);
    } else if (const QScreen* primary = QGuiApplication::primaryScreen()) {
        // The first default size, on a screen smaller than it: as much as the screen has, centred.
        const QRect area = primary->availableGeometry();
        const QRect centred(area.center() - QPoint(window->width() / 2, window->height() / 2), window->size());
        if (!area.contains(QRect(area.topLeft(), window->size())))
            window->setGeometry(fitted(centred, area, window->minimumSize()));
    }
    window->installEventFilter(this);
    // Quitting from the tray leaves the window as it is: its place is saved then too.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (m_saveSoon->isActive() || m_window->isVisible()) {
            m_saveSoon->stop();
            save();
        }
    });
}

WindowFrameMemory::~WindowFrameMemory()
{
    if (m_saveSoon->isActive())
        save();
}

std::optional<QRect> WindowFrameMemory::placeable(const QRect& frame, const QList<QRect>& screens)
{
    if (frame.width() <= 0 || frame.height() <= 0)
        return std::nullopt;
    const QRect grip(frame.left(), frame.top(), frame.width(), std::min(visibleGrip, frame.height()));
    for (const QRect& screen : screens) {
        const QRect shown = screen.intersected(grip);
        if (shown.width() >= visibleGrip && shown.height() >= std::min(visibleGrip, frame.height()))
            return frame;
    }
    return std::nullopt;
}

QRect WindowFrameMemory::fitted(const QRect& frame, const QRect& area, const QSize& minimum)
{
    if (frame.width() <= area.width() && frame.height() <= area.height())
        return frame;
    const QSize size = frame.size().boundedTo(area.size()).expandedTo(minimum);
    const auto inside = [](int at, int length, int start, int room) {
        return length >= room ? start : std::clamp(at, start, start + room - length);
    };
    return {inside(frame.x(), size.width(), area.x(), area.width()),
            inside(frame.y(), size.height(), area.y(), area.height()), size.width(), size.height()};
}

bool WindowFrameMemory::eventFilter(QObject* watched, QEvent* event)
{
    QWindow* handle = m_window->windowHandle();
    if (watched == handle && event->type() == QEvent::Expose && m_keepMaximized && handle->isExposed()) {
        if (m_window->isMaximized() || m_window->isMinimized())
            m_keepMaximized = false;
        else
            m_window->setWindowState(m_window->windowState() | Qt::WindowMaximized);
    }
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize: m_saveSoon->start(); break;
        case QEvent::WindowStateChange: {
            const Qt::WindowStates before = static_cast<QWindowStateChangeEvent*>(event)->oldState();
            const Qt::WindowStates now = m_window->windowState();
            // Maximised before the last move or resize was saved: that frame is the normal one. Qt
            // tells of the change before the window manager has made the window larger.
            if (!(before & (Qt::WindowMaximized | Qt::WindowMinimized)) && (now & Qt::WindowMaximized) &&
                m_saveSoon->isActive() && !m_keepMaximized)
                m_normal = frameNow();
            if (now & (Qt::WindowMaximized | Qt::WindowMinimized))
                m_keepMaximized = false;
            QWindow* handle = m_window->windowHandle();
            if ((before & Qt::WindowMaximized) && !(now & (Qt::WindowMaximized | Qt::WindowMinimized)) && handle) {
                if (handle->isExposed()) {
                    putBackNormalFrame();
                } else {
                    // Framed anew (made frameless at sign-in), the window is let go of by the window
                    // manager and said to have no state for that moment; it stays maximised.
                    m_keepMaximized = true;
                    handle->removeEventFilter(this);
                    handle->installEventFilter(this);
                }
            }
            m_saveSoon->start();
            break;
        }
        default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

QRect WindowFrameMemory::frameNow() const
{
    QRect frame = m_window->geometry();
    // The corner of the outer frame, where the window manager has it: made frameless at sign-in, the
    // window is framed anew, and Qt may have read its place while the frame moved.
    frame.moveTopLeft(serverFrameOf(*m_window).value_or(m_window->frameGeometry().topLeft()));
    return frame;
}

void WindowFrameMemory::putBackNormalFrame()
{
    if (!m_normal)
        return;
    const QRect frame(m_normal->topLeft(), m_normal->size().expandedTo(m_window->minimumSize()));
    // By its outer frame and in one request, once out of the maximised state: Qt would place the window
    // itself by the frame it believes the window has (the sign-in screens' title strip still, once it
    // is frameless), and its place and its size would reach the window manager apart.
    if (!restoreFrameTo(*m_window, frame)) {
        m_window->resize(frame.size());
        m_window->move(frame.topLeft());
    }
}

void WindowFrameMemory::save()
{
    // A minimised window reports no place of its own, nor one the window manager let go of for a moment.
    if (m_window->isMinimized() || m_keepMaximized)
        return;
    const bool maximized = m_window->isMaximized();
    if (!maximized) {
        const QRect frame = frameNow();
        if (!frame.isValid())
            return;
        m_normal = frame;
    } else if (!m_normal) {
        // Maximised before its first normal frame was seen: Qt's record of it, never the screen's size.
        const QRect normal = m_window->normalGeometry();
        if (!normal.isValid() || normal == m_window->geometry())
            return;
        m_normal = normal;
    }
    const QVariantMap value{{u"x"_s, m_normal->x()},         {u"y"_s, m_normal->y()},
                            {u"width"_s, m_normal->width()}, {u"height"_s, m_normal->height()},
                            {u"maximized"_s, maximized}};
    if (m_defaults.dictionary(key) != value)
        (void)m_defaults.set(key, value);
}

}  // namespace corvane
