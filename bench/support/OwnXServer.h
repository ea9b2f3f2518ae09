#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

// Last: Xlib's macros must not meet the headers above.
#include <X11/Xlib.h>

namespace corvane::bench {

using namespace Qt::StringLiterals;

// An X server of its own (1920 × 1080 unless told); DISPLAY points at it while it lives.
class OwnXServer {
public:
    explicit OwnXServer(const QString& size = u"1920x1080x24"_s)
    {
        m_previous = qgetenv("DISPLAY");
        int pipe[2] = {};
        if (::pipe(pipe) != 0)
            return;
        m_server.setProgram(u"Xvfb"_s);
        m_server.setArguments({u"-displayfd"_s, QString::number(pipe[1]), u"-screen"_s, u"0"_s, size, u"-nolisten"_s,
                               u"tcp"_s});
        m_server.setChildProcessModifier([fd = pipe[1]] { fcntl(fd, F_SETFD, 0); });
        m_server.start();
        ::close(pipe[1]);
        char number[16] = {};
        const ssize_t length = ::read(pipe[0], number, sizeof number - 1);
        ::close(pipe[0]);
        if (length > 0)
            qputenv("DISPLAY", ":" + QByteArray(number, int(length)).trimmed());
    }
    ~OwnXServer()
    {
        qputenv("DISPLAY", m_previous);
        m_server.terminate();
        m_server.waitForFinished();
    }

    // The processor time the server has used so far, in seconds: what our requests cost it.
    [[nodiscard]] double cpuSeconds() const
    {
        QFile stat(u"/proc/%1/stat"_s.arg(m_server.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray line = stat.readAll();
        // Fields after the command's closing parenthesis; utime and stime are the 14th and 15th of the line.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            return 0;
        return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }

private:
    QByteArray m_previous;
    QProcess m_server;
};

// Draws scrolling lines of text and a moving block, 30 times a second, on its own connection, in a
// window over the whole 1920 × 1080 screen unless told a height (from the top).
class MovingScene {
public:
    explicit MovingScene(int height = 1080)
        : m_height(height), m_thread([this] { run(); })
    {
    }
    ~MovingScene()
    {
        m_stopping = true;
        m_thread.join();
    }

private:
    void run()
    {
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            return;
        const int screen = DefaultScreen(display);
        const Window window =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1920, unsigned(m_height), 0,
                                BlackPixel(display, screen), WhitePixel(display, screen));
        XMapRaised(display, window);
        const GC gc = XCreateGC(display, window, 0, nullptr);
        for (int frame = 0; !m_stopping; ++frame) {
            XSetForeground(display, gc, WhitePixel(display, screen));
            XFillRectangle(display, window, gc, 0, 0, 1920, unsigned(m_height));
            XSetForeground(display, gc, BlackPixel(display, screen));
            for (int line = 0; line < 60; ++line) {
                const QByteArray text = "Line " + QByteArray::number(line + frame / 3) +
                                        ": the quick brown fox jumps over the lazy dog, again and again and again.";
                XDrawString(display, window, gc, 40, 20 + line * 18 - (frame % 3) * 6, text.constData(), text.size());
            }
            XSetForeground(display, gc, 0x2060c0);
            XFillRectangle(display, window, gc, (frame * 8) % 1720, (400 + (frame * 3) % 400) * m_height / 1080, 200,
                           200);
            XSync(display, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
        XFreeGC(display, gc);
        XCloseDisplay(display);
    }

    const int m_height;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

}  // namespace corvane::bench
