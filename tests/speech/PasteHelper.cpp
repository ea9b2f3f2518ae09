// A second X client for the paste test. "target lineedit|button" shows a line edit and a button with
// the one named focused, reports the line edit's text and the clipboard, and moves the focus on
// "focus lineedit|button" (away and back on "refocus"), hides its window on "hide", owns PRIMARY with
// the text of "select <base64 text>" and reports PRIMARY on "primary"; "paste <base64 text>" delivers
// the text with the real Paster on each "go" ("go now" without waiting to learn the focus), says what
// the focus inspector knows on "ask" (and what it knows precedes the caret on "caret"), and keeps
// serving the clipboard until its standard input closes.
#include "platform/FocusInspector.h"
#include "platform/PasterKeystroke.h"
#include "platform/linux/AtspiFocusInspector.h"
#include "speech/Paster.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace corvane;

namespace {

void say(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Calls onLine for every line on standard input and quits at its end.
void readCommands(QObject* owner, std::function<void(const QByteArray&)> onLine)
{
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [notifier, onLine] {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            notifier->setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        for (const QByteArray& line : QByteArray(buffer, count).split('\n')) {
            if (!line.isEmpty())
                onLine(line);
        }
    });
}

int target(const QString& kind)
{
    QWidget window;
    window.setWindowTitle(u"paste target"_s);
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit(&window);
    QObject::connect(edit, &QLineEdit::textChanged, &window,
                     [](const QString& text) { say("text:" + text.toUtf8().toBase64()); });
    auto* button = new QPushButton(u"Press"_s, &window);
    layout->addWidget(edit);
    layout->addWidget(button);
    window.resize(300, 120);
    window.show();
    window.activateWindow();
    QWidget* focusWidget = kind == u"lineedit"_s ? static_cast<QWidget*>(edit) : button;
    focusWidget->setFocus();

    // Says "ready" once the window is active and focusWidget has the focus.
    auto* poll = new QTimer(&window);
    QObject::connect(poll, &QTimer::timeout, &window, [&window, &focusWidget, poll] {
        if (window.isActiveWindow() && QApplication::focusWidget() == focusWidget) {
            poll->stop();
            say("ready");
        } else {
            window.activateWindow();
            focusWidget->setFocus();
        }
    });
    poll->start(20);
    int requests = 0;
    readCommands(&window, [&window, &requests, edit, button, poll, &focusWidget](const QByteArray& line) {
        if (line == "clipboard" || line == "primary") {
            // A program asks for the clipboard with the time of the event that made it ask (a key, a
            // click); a command on standard input brings none, so a property change fetches the
            // server's time first, else the owner may refuse a request older than its ownership.
            window.setWindowTitle(u"paste target %1"_s.arg(++requests));
            const QClipboard::Mode mode = line == "primary" ? QClipboard::Selection : QClipboard::Clipboard;
            QTimer::singleShot(100, &window, [line, mode] {
                say(line + ':' + QGuiApplication::clipboard()->text(mode).toUtf8().toBase64());
            });
        } else if (line.startsWith("select ")) {
            window.setWindowTitle(u"paste target %1"_s.arg(++requests));
            const QString text = QString::fromUtf8(QByteArray::fromBase64(line.mid(7)));
            QTimer::singleShot(100, &window, [text] {
                QGuiApplication::clipboard()->setText(text, QClipboard::Selection);
                say("selected");
            });
        } else if (line == "focus lineedit" || line == "focus button") {
            focusWidget = line == "focus lineedit" ? static_cast<QWidget*>(edit) : button;
            focusWidget->setFocus();
            poll->start(20);
        } else if (line == "hide") {
            // Gone from the screen with its focus kept, as a window closed to the tray: the bus hears nothing.
            window.hide();
            say("hidden");
        } else if (line == "refocus") {
            // The accessibility bridge comes up after the window: a focus set before it was never told.
            (focusWidget == edit ? static_cast<QWidget*>(button) : edit)->setFocus();
            focusWidget->setFocus();
            poll->start(20);
        }
    });
    return QApplication::exec();
}

// The inspector follows the focus from the moment it exists, so it starts before the target: "listening"
// once the accessibility bus reports to it, then one delivery per "go" (once the focus is known, or
// after a few seconds without).
int paste(const QByteArray& encodedText)
{
    const QString text = QString::fromUtf8(QByteArray::fromBase64(encodedText));
    const std::unique_ptr<PasterKeystroke> keystroke = makePasterKeystroke();
    const std::unique_ptr<FocusInspector> focus = makeFocusInspector();
    auto* follower = dynamic_cast<AtspiFocusInspector*>(focus.get());
    Paster paster(*keystroke, *focus);
    QObject owner;
    auto* listening = new QTimer(&owner);
    QObject::connect(listening, &QTimer::timeout, &owner, [listening, follower] {
        if (follower && follower->isListening()) {
            listening->stop();
            say("listening");
        }
    });
    listening->start(10);
    readCommands(&owner, [&](const QByteArray& line) {
        if (line == "ask") {
            const std::optional<bool> editable = focus->focusedElementIsEditable();
            say(QByteArray("editable:") + (editable ? (*editable ? "yes" : "no") : "unknown"));
            return;
        }
        if (line == "caret") {
            const std::optional<QString> before = focus->textBeforeCaret();
            say(QByteArray("before:") + (before ? "=" + before->toUtf8().toBase64() : QByteArray("unknown")));
            return;
        }
        if (line != "go" && line != "go now")
            return;
        auto deadline = std::make_shared<QDeadlineTimer>(line == "go now" ? 0 : 5000);
        auto* known = new QTimer(&owner);
        QObject::connect(known, &QTimer::timeout, &owner, [&paster, &focus, &text, known, deadline] {
            if (!focus->focusedElementIsEditable().has_value() && !deadline->hasExpired())
                return;
            known->deleteLater();
            known->stop();
            say("result:" + Paster::name(paster.deliver(text)).toUtf8());
        });
        known->start(10);
    });
    return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3 && arguments.at(1) == u"target"_s)
        return target(arguments.at(2));
    if (arguments.size() == 3 && arguments.at(1) == u"paste"_s)
        return paste(arguments.at(2).toLatin1());
    std::fputs("usage: paste-helper target lineedit|button | paste <base64 text>\n", stderr);
    return 2;
}
