/*
 * Gives a test program a private X desktop: Xvfb first, then optionally two xrandr monitors, then
 * openbox, all run as child processes. The order matters, because the server's display number goes
 * into DISPLAY, and the later children, Xlib and Qt find the server through it. The tests run
 * inside a QApplication that begins once the desktop is ready and ends before it is torn down. The
 * process ids of Xvfb and openbox collect in one shared list, which the teardown empties on
 * success and on failure alike.
 */
#include "SplitDesktop.h"

#include <QApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace corvane::test {
namespace {

// Child processes of this program, stopped in reverse order.
std::vector<pid_t> started;

// The arguments come by value so that data() yields writable strings that live in the child's copy
// until execvp replaces it.
pid_t spawn(std::vector<std::string> arguments, int keepOpen = -1)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        for (int fd = 3; fd < 256; ++fd) {
            if (fd != keepOpen)
                close(fd);
        }
        execvp(argv[0], argv.data());
        // _exit ends the forked copy without running the parent's exit handlers or flushing its
        // buffered output a second time; run() sees the 127 as a failure.
        _exit(127);
    }
    return pid;
}

int run(std::vector<std::string> arguments)
{
    const pid_t pid = spawn(std::move(arguments));
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void stopStarted()
{
    // openbox goes before the Xvfb it is connected to; waiting for each process keeps it from
    // staying behind as a zombie.
    for (auto it = started.rbegin(); it != started.rend(); ++it) {
        kill(*it, SIGTERM);
        waitpid(*it, nullptr, 0);
    }
    started.clear();
}

bool startDesktop(bool split, int width, int height)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    // With -displayfd the server picks a free display number and writes it, with a newline, to
    // this descriptor.
    started.push_back(spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                             std::to_string(width) + "x" + std::to_string(height) + "x24",
                             "-nolisten", "tcp", "-noreset"},
                            fds[1]));
    // While this copy of the write end stayed open, a server that died early would leave the read
    // below waiting instead of giving end of file.
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty())
        return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    // Sizes are pixels/millimetres: 800 pixels over 211 mm is about 96 dpi. The second monitor
    // starts at x = 800, where the first ends.
    if (split && (run({"xrandr", "--setmonitor", "Left", "800/211x900/238+0+0", "screen"}) != 0 ||
                  run({"xrandr", "--setmonitor", "Right", "800/211x900/238+800+0", "none"}) != 0))
        return false;
    started.push_back(spawn({"openbox", "--sm-disable"}));
    // The window manager is there once it names itself on the root.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    bool ready = false;
    for (int i = 0; i < 400 && !ready; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        // A missing property also returns Success, with a count of 0, so the count decides. 400
        // tries of 25 ms wait about 10 seconds.
        ready = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format,
                                   &count, &remaining, &data) == Success &&
                count == 1;
        if (data)
            XFree(data);
        if (!ready)
            usleep(25000);  // polling a child process's start-up; no test timing depends on it
    }
    // Named is not yet managing: a window must reach its client list first.
    const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 50, 0, 0, 0);
    XMapWindow(display, probe);
    XSync(display, False);
    const Atom clients = XInternAtom(display, "_NET_CLIENT_LIST", False);
    bool managed = false;
    for (int i = 0; ready && i < 2400 && !managed; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, DefaultRootWindow(display), clients, 0, 1024, False, XA_WINDOW, &type,
                               &format, &count, &remaining, &data) == Success &&
            data) {
            const auto* windows = reinterpret_cast<const Window*>(data);
            for (unsigned long k = 0; k < count; ++k)
                managed = managed || windows[k] == probe;
        }
        if (data)
            XFree(data);
        if (managed)
            break;
        usleep(25000);
        // Mapped while openbox was still starting, the probe went past it: map it again.
        if (i % 40 == 39) {
            XUnmapWindow(display, probe);
            XMapWindow(display, probe);
            XSync(display, False);
        }
    }
    XDestroyWindow(display, probe);
    XCloseDisplay(display);
    return ready && managed;
}

int runOnDesktop(int argc, char** argv, bool split, int width = 1600, int height = 900)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no server.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    if (!startDesktop(split, width, height)) {
        stopStarted();
        fprintf(stderr, "could not start Xvfb, xrandr and openbox\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    int result = 0;
    {
        // The inner scope ends Qt's connection before stopStarted() takes the server away.
        QApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    stopStarted();
    return result;
}

}  // namespace

int runOnSplitDesktop(int argc, char** argv)
{
    return runOnDesktop(argc, argv, true);
}

int runOnWholeDesktop(int argc, char** argv, int width, int height)
{
    return runOnDesktop(argc, argv, false, width, height);
}

}  // namespace corvane::test
