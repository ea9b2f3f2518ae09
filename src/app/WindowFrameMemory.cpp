#include "app/WindowFrameMemory.h"

#include "foundation/Defaults.h"
#include "platform/WindowPlace.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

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
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange: m_saveSoon->start(); break;
        default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void WindowFrameMemory::save()
{
    // A minimised window reports no place of its own.
    if (m_window->isMinimized())
        return;
    const bool maximized = m_window->isMaximized();
    QRect frame = maximized ? m_window->normalGeometry() : m_window->geometry();
    if (!frame.isValid())
        return;
    // The corner of the outer frame, where the window manager has it: made frameless at sign-in, the
    // window is framed anew, and Qt may have read its place while the frame moved.
    if (!maximized)
        frame.moveTopLeft(serverFrameOf(*m_window).value_or(m_window->frameGeometry().topLeft()));
    const QVariantMap value{{u"x"_s, frame.x()},         {u"y"_s, frame.y()},
                            {u"width"_s, frame.width()}, {u"height"_s, frame.height()},
                            {u"maximized"_s, maximized}};
    if (m_defaults.dictionary(key) != value)
        (void)m_defaults.set(key, value);
}

}  // namespace corvane
