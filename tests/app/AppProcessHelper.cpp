// The application's process plumbing in a process of its own, for the tests that need two processes or
// a real signal. One line per event on standard output.
//
//     app-process-helper instance <socket> [arguments...]
//         "primary" or "forwarded" (then exits); a primary prints "received:<JSON array>" per message
//         and quits when its standard input closes.
//     app-process-helper terminate <root>
//         the start-up with a note recording and an idea edited a moment ago, its delayed save pending;
//         prints "child:<SigIgn> <SigBlk>" of a program it starts, then "ready". On SIGTERM (or SIGINT) it quits
//         through the orderly path and prints "effect:<name>" for each effect.
#include "app/AppDelegate.h"
#include "app/AppRouter.h"
#include "app/FakeAppParts.h"
#include "app/SingleInstance.h"
#include "app/TerminationSignal.h"
#include "foundation/AppPaths.h"
#include "foundation/Clock.h"
#include "stores/FakeClipTranscriber.h"
#include "stores/IdeaStore.h"
#include "support/FakeSyncEngine.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace corvane;

namespace {

void say(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void quitWhenInputCloses(QObject* context)
{
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, context);
    QObject::connect(input, &QSocketNotifier::activated, input, [input] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) > 0)
            return;
        input->setEnabled(false);
        QCoreApplication::quit();
    });
}

int instance(const QStringList& arguments)
{
    SingleInstance single(arguments.at(0));
    switch (single.claim(arguments.mid(1))) {
    case SingleInstance::Role::Forwarded: say("forwarded"); return 0;
    case SingleInstance::Role::Failed: say("failed"); return 1;
    case SingleInstance::Role::Primary: say("primary"); break;
    }
    QObject::connect(&single, &SingleInstance::received, &single, [](const QStringList& received) {
        say("received:" + QJsonDocument(QJsonArray::fromStringList(received)).toJson(QJsonDocument::Compact));
    });
    quitWhenInputCloses(&single);
    return QApplication::exec();
}

// The signal state a program started from here begins with, as the kernel reports it.
QByteArray childSignalState()
{
    QProcess child;
    child.start(u"/bin/cat"_s, {u"/proc/self/status"_s});
    if (!child.waitForFinished(10000))
        return "unknown";
    QByteArray ignored;
    QByteArray blocked;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith("SigIgn:"))
            ignored = line.mid(7).trimmed();
        if (line.startsWith("SigBlk:"))
            blocked = line.mid(7).trimmed();
    }
    return ignored + ' ' + blocked;
}

int terminate(const QString& root)
{
    AppPaths::setRootOverride(root);
    test::FakeSyncEngine sync;
    test::FakeClipTranscriber transcriber;
    // A clock that never moves: the delayed save can only be written by the quit path.
    ManualClock clock;
    IdeaStore ideas(AppPaths::dataSubfolder(u"Ideas"_s), VoiceStoreServices{sync, transcriber, nullptr, &clock});
    const IdeaStore::Record idea = ideas.addWritten();
    ideas.edit(idea.id, u"Draft"_s, u"typed just before quitting"_s);

    test::FakeAppParts parts;
    parts.onFlush = [&ideas] { ideas.flushPendingSave(); };
    parts.fakeNotetaker().current = NotetakerControl::State::Recording;
    AppRouter router;
    AppDelegate delegate(parts, router);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
    delegate.applicationDidFinishLaunching();
    TerminationSignal termination;
    QObject::connect(&termination, &TerminationSignal::received, &delegate, [&parts] { parts.quit(); });
    parts.effects.clear();

    say("child:" + childSignalState());
    say(ideas.hasPendingSave() ? "ready" : "error:no pending save");
    const int status = QApplication::exec();
    for (const QString& effect : parts.effects)
        say("effect:" + effect.toUtf8());
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() >= 2 && arguments.at(0) == u"instance"_s)
        return instance(arguments.mid(1));
    if (arguments.size() == 2 && arguments.at(0) == u"terminate"_s)
        return terminate(arguments.at(1));
    std::fputs("usage: app-process-helper instance <socket> [arguments...] | terminate <root>\n", stderr);
    return 2;
}
