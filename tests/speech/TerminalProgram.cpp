#include "speech/TerminalProgram.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

// After the Qt headers: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// A viewable top-level window of the class, searched below `window`.
Window findWindow(Display* display, Window window, const QByteArray& windowClass)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        XClassHint hint{};
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        if (XGetClassHint(display, children[i], &hint)) {
            if (hint.res_class && windowClass == hint.res_class)
                found = children[i];
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        // Under a window manager the client sits inside its frame.
        if (!found)
            found = findWindow(display, children[i], windowClass);
    }
    if (children)
        XFree(children);
    return found;
}

}  // namespace

const QList<std::pair<QString, QString>>& TerminalProgram::terminals()
{
    static const QList<std::pair<QString, QString>> all{{u"xterm"_s, u"XTerm"_s}, {u"sakura"_s, u"Sakura"_s}};
    return all;
}

TerminalProgram::TerminalProgram(const QString& program, const QString& windowClass, qsizetype expectedBytes)
    : m_windowClass(windowClass.toLatin1())
{
    m_output = m_folder.path() + u"/typed"_s;
    // Raw input without echo: the shell takes the bytes as they come, with no newline needed, and keeps
    // each as it arrives. The ready file says the terminal is set up.
    const QString script =
        u"stty -icanon -echo min 1; : > '%2.ready'; dd bs=1 count=%1 status=none of='%2.part' && mv '%2.part' '%2'"_s
            .arg(expectedBytes)
            .arg(m_output);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_CONFIG_HOME"_s, m_folder.path());  // sakura writes its settings there
    environment.insert(u"LC_ALL"_s, u"C.UTF-8"_s);              // the terminal reads the paste as UTF-8
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (program == u"sakura"_s)
        m_process.start(program, {u"-x"_s, u"sh -c \""_s + script + u'"'});
    else
        m_process.start(program, {u"-e"_s, u"sh"_s, u"-c"_s, script});
}

TerminalProgram::~TerminalProgram()
{
    m_process.kill();
    m_process.waitForFinished(5000);
}

bool TerminalProgram::focus()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const auto previousHandler = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Window found = 0;
    QDeadlineTimer deadline(20000);
    for (; !found && !deadline.hasExpired(); QThread::msleep(50))
        found = findWindow(display, DefaultRootWindow(display), m_windowClass);
    // Until the shell has set its terminal up, what arrives is echoed and taken as lines.
    while (found && !QFile::exists(m_output + u".ready"_s)) {
        if (deadline.hasExpired())
            found = 0;
        QThread::msleep(20);
    }
    // Until the server says the terminal has the focus: a program shown just before may still be
    // taking it for itself on a busy machine.
    bool focused = false;
    while (found && !focused && !deadline.hasExpired()) {
        XRaiseWindow(display, found);
        XSetInputFocus(display, found, RevertToPointerRoot, CurrentTime);
        XSync(display, False);
        QThread::msleep(20);
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        focused = focus == found;
    }
    if (!focused)
        found = 0;
    XSetErrorHandler(previousHandler);
    XCloseDisplay(display);
    return found != 0;
}

QByteArray TerminalProgram::typedSoFar() const
{
    for (const QString& path : {m_output, m_output + u".part"_s}) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            return file.readAll();
    }
    return {};
}

QByteArray TerminalProgram::typed()
{
    for (QDeadlineTimer deadline(30000); !deadline.hasExpired(); QThread::msleep(50)) {
        QFile file(m_output);
        if (file.open(QIODevice::ReadOnly))
            return file.readAll();
    }
    // What arrived, so that a failure shows it.
    QFile part(m_output + u".part"_s);
    return part.open(QIODevice::ReadOnly) ? part.readAll() : QByteArray();
}

}  // namespace corvane::test
