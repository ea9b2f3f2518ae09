#pragma once

// A running program's window as the X server shows it, found and grabbed with xdotool and Xlib.
// Include after gtest and Qt: Xlib's macros would clash with their names.

#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace corvane::test {

// What a command printed, trimmed; empty when it failed.
inline QString output(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// An area of the screen as the X server shows it, the whole screen when the area is empty. Only what
// lies on the screen: the X server refuses a grab that reaches past its edge.
inline QImage grabScreenArea(const QRect& wanted = {})
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    XWindowAttributes root;
    XGetWindowAttributes(display, DefaultRootWindow(display), &root);
    const QRect screen(0, 0, root.width, root.height);
    const QRect area = wanted.isEmpty() ? screen : wanted.intersected(screen);
    XImage* shot = area.isEmpty() ? nullptr
                                  : XGetImage(display, DefaultRootWindow(display), area.x(), area.y(),
                                              unsigned(area.width()), unsigned(area.height()), AllPlanes, ZPixmap);
    QImage image;
    if (shot && shot->bits_per_pixel == 32) {
        image = QImage(reinterpret_cast<const uchar*>(shot->data), shot->width, shot->height, shot->bytes_per_line,
                       QImage::Format_RGB32)
                    .copy();
    }
    if (shot)
        XDestroyImage(shot);
    XCloseDisplay(display);
    return image;
}

// The area of the screen that the window shows.
inline QImage grabWindow(const QString& window)
{
    const QStringList geometry =
        output(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window})
            .split(u'\n');
    QMap<QString, int> values;
    for (const QString& line : geometry)
        values.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
    const QRect area(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                     values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
    if (area.isEmpty())
        return {};  // not the whole screen
    return grabScreenArea(area);
}

}  // namespace corvane::test
