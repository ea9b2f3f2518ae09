// A second X client for the paste test. "target lineedit|button" shows one focused widget and reports
// its text and the clipboard; "paste <base64 text>" delivers the text with the real Paster and keeps
// serving the clipboard until its standard input closes.
#include "platform/FocusInspector.h"
#include "platform/PasterKeystroke.h"
#include "speech/Paster.h"

#include <QApplication>
#include <QClipboard>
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
    QWidget* focusWidget = nullptr;
    if (kind == u"lineedit"_s) {
        auto* edit = new QLineEdit(&window);
        QObject::connect(edit, &QLineEdit::textChanged, &window,
                         [](const QString& text) { say("text:" + text.toUtf8().toBase64()); });
        focusWidget = edit;
    } else {
        focusWidget = new QPushButton(u"Press"_s, &window);
    }
    layout->addWidget(focusWidget);
    window.resize(300, 80);
    window.show();
    window.activateWindow();
    focusWidget->setFocus();

    auto* poll = new QTimer(&window);
    QObject::connect(poll, &QTimer::timeout, &window, [&window, focusWidget, poll] {
        if (window.isActiveWindow() && QApplication::focusWidget() == focusWidget) {
            poll->stop();
            say("ready");
        } else {
            window.activateWindow();
            focusWidget->setFocus();
        }
    });
    poll->start(20);
    readCommands(&window, [](const QByteArray& line) {
        if (line == "clipboard")
            say("clipboard:" + QGuiApplication::clipboard()->text(QClipboard::Clipboard).toUtf8().toBase64());
    });
    return QApplication::exec();
}

int paste(const QByteArray& encodedText)
{
    const std::unique_ptr<PasterKeystroke> keystroke = makePasterKeystroke();
    const std::unique_ptr<FocusInspector> focus = makeFocusInspector();
    Paster paster(*keystroke, *focus);
    QObject owner;
    QTimer::singleShot(0, &owner, [&] {
        const Paster::Result result = paster.deliver(QString::fromUtf8(QByteArray::fromBase64(encodedText)));
        say("result:" + Paster::name(result).toUtf8());
    });
    readCommands(&owner, [](const QByteArray&) {});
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
