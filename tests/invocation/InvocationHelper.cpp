// The application side of the end-to-end invocation test, as its own X client: the coordinator with
// the real key listener, microphone, paste keystroke and speech services, signed in to the local
// backend. Arguments: backend URL, publishable key, realtime URL, e-mail, password, data folder.
// Prints "ready" once the key listener runs, then one "trace:<json>" line per finished invocation
// and "record:<id> clip:<bytes>" for each saved dictation. Quits at the end of its standard input.
#include "backend/Credentials.h"
#include "backend/client/BackendClient.h"
#include "foundation/AppPaths.h"
#include "foundation/Defaults.h"
#include "invocation/DesktopPlatformProbe.h"
#include "invocation/GatewaySpeech.h"
#include "invocation/InvocationCoordinator.h"
#include "invocation/ListeningPanel.h"
#include "invocation/TraceStore.h"
#include "platform/AudioSystem.h"
#include "platform/FocusInspector.h"
#include "platform/KeyEventTap.h"
#include "platform/PasterKeystroke.h"
#include "platform/Permissions.h"
#include "platform/linux/PulsePermissions.h"
#include "speech/CredentialsGateway.h"
#include "speech/Paster.h"
#include "stores/ClipTranscriber.h"
#include "stores/DictationStore.h"
#include "support/FakeSyncEngine.h"
#include "support/MemorySecretStore.h"

#include <QApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace corvane;

namespace {

// Writes one line and flushes it at once. Standard output is buffered in blocks when it goes to a
// pipe, so without the flush a reader waiting for "ready" could wait on.
void say(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Says "pill" each time the pill's window comes on screen.
class PillExposure final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose) {
            // The cast holds because the filter is installed on a window handle and on nothing
            // else.
            const bool exposed = static_cast<QWindow*>(watched)->isExposed();
            // exchange stores the new state and returns the old one, so "pill" is said on the
            // change from hidden to shown, and a repeated expose event stays quiet.
            if (exposed && !std::exchange(m_exposed, exposed))
                say("pill");
            // Needed for hiding: when exposed is false the condition above stops before its
            // exchange, and the old state would remain.
            m_exposed = exposed;
        }
        // False lets the window handle the event as usual.
        return false;
    }

private:
    bool m_exposed = false;
};

// Fills the coordinator's need for a transcriber without doing any work: both requests end with no
// result, and text passes through unchanged.
class NoTranscriber final : public ClipTranscriber {
public:
    QCoro::Task<std::optional<QString>> transcribe(QByteArray, QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> format(QString, QString, std::chrono::milliseconds) override
    {
        co_return std::nullopt;
    }
    QString applyVocabulary(const QString& text) const override { return text; }
};

// Builds the whole application around a signed-in client. It is a coroutine: it can suspend at the
// sign-in and go on from the event loop, so the caller's argument list must live until then. The
// objects are static because they must outlast this function, which ends while the coordinator is
// still in use. Each is built after those it refers to, and destruction runs in the reverse order.
QCoro::Task<> run(const QStringList& arguments)
{
    const QString dataRoot = arguments.at(5);
    // Set before the objects below are built, so that paths they take from AppPaths lie in the
    // given data folder.
    AppPaths::setRootOverride(dataRoot);
    static test::MemorySecretStore secrets;
    static BackendClient client(BackendConfiguration{QUrl(arguments.at(0)), arguments.at(1), {}, {}}, secrets,
                                Clock::system(), QUrl(u"corvane://auth-callback"_s));
    const Result<AuthSession> signedIn = co_await client.auth().signIn(arguments.at(3), arguments.at(4));
    // On failure nothing further is built and "ready" is not printed; the reader gets the error
    // line and exit code 1.
    if (!signedIn.ok()) {
        say("error:sign-in " + signedIn.error().detail.toUtf8());
        QCoreApplication::exit(1);
        co_return;
    }
    static Credentials credentials(client.auth(), Clock::system(), QUrl(arguments.at(0)), arguments.at(1));
    static CredentialsGateway gateway(credentials, QUrl(arguments.at(2)), Clock::system());
    static GatewaySpeech speech(gateway);
    static Defaults defaults(dataRoot + u"/defaults.json"_s);
    defaults.set(u"dictation.formatter"_s, u"off"_s);  // the local backend has no language model
    static std::unique_ptr<AudioSystem> audio = makeAudioSystem();
    static PulsePermissions permissions(*audio);
    static DesktopPlatformProbe probe(*audio, permissions);
    static std::unique_ptr<PasterKeystroke> keystroke = makePasterKeystroke();
    static std::unique_ptr<FocusInspector> focus = makeFocusInspector();
    static Paster paster(*keystroke, *focus);
    static test::FakeSyncEngine sync;
    static NoTranscriber transcriber;
    static InvocationCoordinator coordinator(
        InvocationEnvironment{defaults, Clock::system(), *audio, speech, paster, probe, sync, transcriber, nullptr,
                              nullptr, nullptr, {}},
        makeKeyEventTap(Clock::system()));

    // Each change of the last trace prints that trace and then every dictation in the store, so
    // records of earlier invocations appear again after each later one.
    QObject::connect(&coordinator.traces(), &TraceStore::lastChanged, &coordinator, [] {
        say("trace:" + coordinator.traces().last()->toJson());
        for (const DictationStore::Record& record : coordinator.dictations().records()) {
            const QFileInfo clip(coordinator.dictations().clipPath(record.id));
            say("record:" + record.id.toUtf8() + " clip:" + QByteArray::number(clip.size()));
        }
    });
    QObject::connect(&coordinator, &InvocationCoordinator::isListeningChanged, &coordinator,
                     [] { say(coordinator.isListening() ? "listening" : "stopped"); });
    coordinator.setPillPanelFactory([](ListeningModel& model) {
        auto panel = std::make_unique<ListeningPanel>(model, defaults);
        // The panel must already have its native window, as windowHandle() is null before that.
        // The filter is a child of the panel and is deleted with it.
        panel->windowHandle()->installEventFilter(new PillExposure(panel.get()));
        return panel;
    });
    coordinator.start();
    // The sound server and the key listener come up asynchronously.
    auto* poll = new QTimer(&coordinator);
    QObject::connect(poll, &QTimer::timeout, &coordinator, [poll] {
        // Asked anew every 50 ms until the key listener has its access and at least one input
        // device is known. Either one alone is not enough to begin.
        coordinator.refreshPermissions();
        if (coordinator.accessibilityGranted() && !coordinator.inputDevices().isEmpty()) {
            // Stopped first, so "ready" is said once.
            poll->stop();
            say("ready");
        }
    });
    poll->start(50);
}

}  // namespace

// Exit codes: 2 for a wrong number of arguments, 1 for a failed sign-in, and 0 when standard input
// ends.
int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments().mid(1);
    if (arguments.size() != 6) {
        say("error:arguments");
        return 2;
    }
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [notifier] {
        char buffer[256];
        // What is read does not matter, but it has to be taken out, or the notifier would fire
        // again for the same bytes. Zero means the end of input, and an error is treated alike.
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            // A descriptor at its end stays readable, so the notifier would keep firing until the
            // loop has stopped.
            notifier->setEnabled(false);
            QCoreApplication::quit();
        }
    });
    run(arguments);
    return QApplication::exec();
}
