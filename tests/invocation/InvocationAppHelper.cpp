// The application's side of the voice-invocation system test, in a process of its own so that it is
// an X client with a real clipboard, as the application is. It signs in to the local backend and runs
// the coordinator with the desktop's key tap, microphone, paster and focus inspector, and with the real
// stores below the root folder it is given.
//
//     invocation-app-helper <root> <backend URL> <publishable key> <realtime URL> <e-mail>
//
// The password comes in CORVANE_TEST_PASSWORD, so that it never shows in a process list. It prints one
// line per event: "ready" once the key listener runs, "listening" and "stopped" around each invocation,
// "capturing" at an invocation's first microphone buffer, "completed:<trace>" when a completion ended,
// "error:<what>" when it cannot run. When its standard input closes it prints "reported:<kind>/<id>"
// for every change the stores reported to sync, and quits.
#include "backend/Credentials.h"
#include "backend/client/BackendClient.h"
#include "foundation/AppPaths.h"
#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "invocation/DesktopPlatformProbe.h"
#include "invocation/GatewaySpeech.h"
#include "invocation/InvocationCoordinator.h"
#include "invocation/TraceStore.h"
#include "platform/AudioSystem.h"
#include "platform/FocusInspector.h"
#include "platform/KeyEventTap.h"
#include "platform/PasterKeystroke.h"
#include "platform/linux/PulsePermissions.h"
#include "speech/AwaitTask.h"
#include "speech/CredentialsGateway.h"
#include "speech/DictationFormatter.h"
#include "speech/Paster.h"
#include "speech/SpeechClipTranscriber.h"
#include "support/FakeSyncEngine.h"
#include "support/MemorySecretStore.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QSocketNotifier>
#include <QTimer>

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

int fail(const QString& what)
{
    say("error:" + what.toUtf8());
    return 1;
}

// Serves events until condition holds; false when it does not within the time.
bool waitUntil(const std::function<bool()>& condition, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(u"Corvane"_s);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 6) {
        std::fputs("usage: invocation-app-helper <root> <backend URL> <publishable key> <realtime URL> <e-mail>\n",
                   stderr);
        return 2;
    }
    const QUrl baseUrl(arguments.at(2));
    const QString publishableKey = arguments.at(3);
    const QUrl realtimeUrl(arguments.at(4));
    AppPaths::setRootOverride(arguments.at(1));

    Defaults defaults(QDir(AppPaths::configFolder()).filePath(u"defaults.json"_s));
    // The local backend has no language model: the text must arrive as it was recognised.
    defaults.set(u"dictation.formatter"_s, rawValue(DictationFormatter::Off));

    test::MemorySecretStore secrets;
    BackendClient client(BackendConfiguration{baseUrl, publishableKey, {}, {}}, secrets, Clock::system(),
                         QUrl(u"corvane://auth-callback"_s));
    const Result<AuthSession> signedIn =
        test::awaitTask(client.auth().signIn(arguments.at(5), qEnvironmentVariable("CORVANE_TEST_PASSWORD")));
    if (!signedIn.ok())
        return fail(u"sign-in: "_s + signedIn.error().detail);
    Credentials credentials(client.auth(), Clock::system(), baseUrl, publishableKey);
    CredentialsGateway gateway(credentials, realtimeUrl, Clock::system());
    GatewaySpeech speech(gateway);
    SpeechClipTranscriber transcriber(gateway);
    test::FakeSyncEngine sync;

    const std::unique_ptr<AudioSystem> audio = makeAudioSystem();
    // The microphone is chosen when an invocation begins; the default input must be known by then.
    if (!waitUntil([&] { return audio->isReachable() && audio->defaultInput().has_value(); }, 15000))
        return fail(u"the sound server has no default input"_s);
    PulsePermissions permissions(*audio);
    DesktopPlatformProbe probe(*audio, permissions);
    const std::unique_ptr<PasterKeystroke> keystroke = makePasterKeystroke();
    const std::unique_ptr<FocusInspector> focus = makeFocusInspector();
    Paster paster(*keystroke, *focus);

    // No titler, screen engines or front application: a dictation needs none of them.
    InvocationCoordinator coordinator(InvocationEnvironment{defaults, Clock::system(), *audio, speech, paster, probe,
                                                            sync, transcriber, nullptr, nullptr, nullptr, {}},
                                      makeKeyEventTap(Clock::system()));

    bool capturingSaid = false;
    QObject::connect(&coordinator, &InvocationCoordinator::isListeningChanged, &coordinator, [&] {
        capturingSaid = false;
        say(coordinator.isListening() ? "listening" : "stopped");
    });
    QObject::connect(&coordinator, &InvocationCoordinator::completionFinished, &coordinator,
                     [&coordinator] { say("completed:" + coordinator.traces().last()->toJson()); });
    // The first buffer is marked on the running trace; the test starts speaking once it is there.
    QTimer capturing;
    QObject::connect(&capturing, &QTimer::timeout, &coordinator, [&] {
        const std::optional<InvocationTrace>& current = coordinator.current();
        if (!capturingSaid && current && current->marks.contains(InvocationTrace::Stage::MicStarted)) {
            capturingSaid = true;
            say("capturing");
        }
    });
    capturing.start(5);

    coordinator.start();
    if (!waitUntil([&] { return coordinator.accessibilityGranted(); }, 15000))
        return fail(u"the key listener did not start"_s);
    say("ready");

    // The clipboard is served from this loop until the test closes the input.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &input, [&input] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) > 0)
            return;
        input.setEnabled(false);
        QCoreApplication::quit();
    });
    const int status = QApplication::exec();
    for (const test::FakeSyncEngine::Report& report : sync.reports)
        say("reported:" + rawValue(report.kind).toUtf8() + '/' + report.id.toUtf8());
    return status;
}
