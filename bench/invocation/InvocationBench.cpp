// One push-to-talk dictation after another on the desktop, through the whole application: the X key
// listener sees the Menu key (fn) go down and up through XTest, the microphone is the sound server's,
// the text is formatted, and the paster asks the accessibility bus about the focus and sends Ctrl+V
// into a window of a few hundred widgets in another process. The recogniser and the language model
// are scripted servers on loopback, on a thread of their own, that answer at once; the processor time
// that thread spends while a dictation completes is the only time taken out of the application's
// share.
//
// Needs what scripts/test starts: an X server, the private sound server with the "micfeed" sink that
// feeds the default microphone, and a session bus. Figures: key-down to the first captured audio frame,
// and release to delivered text less the scripted servers' own time; p50 and p95 of each.
#include "foundation/AppPaths.h"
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
#include "speech/Paster.h"
#include "speech/ScriptedRealtime.h"
#include "speech/SpeechGateway.h"
#include "stores/ClipTranscriber.h"
#include "support/FakeSyncEngine.h"
#include "support/InstantGateway.h"
#include "support/ScriptedServer.h"
#include "ui/RasterThreads.h"

#include <QApplication>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <benchmark/benchmark.h>

// After the others: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <pthread.h>
#include <unistd.h>
#include <vector>

using namespace corvane;
using corvane::bench::percentile;
using namespace Qt::StringLiterals;

namespace {

constexpr int targetWidgets = 300;

// The other program: a form of targetWidgets widgets with a line edit focused, until its input closes.
int runTarget()
{
    QWidget window;
    window.setWindowTitle(u"bench target"_s);
    auto* form = new QFormLayout;
    QLineEdit* focused = nullptr;
    for (int row = 0; row < targetWidgets / 3; ++row) {
        auto* edit = new QLineEdit;
        form->addRow(new QLabel(u"Field %1"_s.arg(row)), edit);
        form->addRow(new QPushButton(u"Action %1"_s.arg(row)));
        if (row == targetWidgets / 6)
            focused = edit;
    }
    auto* content = new QWidget;
    content->setLayout(form);
    auto* scroll = new QScrollArea(&window);
    scroll->setWidget(content);
    scroll->resize(400, 600);
    window.resize(400, 600);
    window.show();
    window.activateWindow();
    focused->setFocus();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        if (window.isActiveWindow() && QApplication::focusWidget() == focused) {
            poll.stop();
            std::puts("ready");
            std::fflush(stdout);
        } else {
            window.activateWindow();
            focused->setFocus();
        }
    });
    poll.start(20);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &window, [&input] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) > 0)
            return;
        input.setEnabled(false);
        QCoreApplication::quit();
    });
    const int status = QApplication::exec();
    return status;
}

// The scripted recogniser and language model on a thread of their own.
class Servers {
public:
    Servers()
    {
        m_context.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                pthread_getcpuclockid(pthread_self(), &m_cpuClock);
                m_http = std::make_unique<test::ScriptedServer>(Clock::system());
                const QByteArray chat = R"({"choices":[{"message":{"content":"Formatted text."}}]})";
                m_http->script("/functions/v1/ai/groq/chat/completions", {200, chat});
                m_http->script("/functions/v1/ai/mistral/chat/completions", {200, chat});
                m_realtime = std::make_unique<test::ScriptedRealtime>();
                test::ScriptedRealtime* realtime = m_realtime.get();
                realtime->onConnection = [realtime] { realtime->sendJson(test::typed(u"session.created"_s)); };
                realtime->onMessage = [realtime](const QJsonObject& message) {
                    if (message.value(u"type"_s).toString() == u"input_audio.end"_s)
                        realtime->sendJson(test::typed(u"transcription.done"_s, u"recognised text"_s));
                };
                m_httpUrl = m_http->url();
                m_realtimeUrl = realtime->host();
            },
            Qt::BlockingQueuedConnection);
    }
    ~Servers()
    {
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                m_http.reset();
                m_realtime.reset();
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    [[nodiscard]] QUrl httpUrl() const { return m_httpUrl; }
    [[nodiscard]] QUrl realtimeUrl() const { return m_realtimeUrl; }
    // Processor time the servers' thread has used so far, in seconds.
    [[nodiscard]] double cpuSeconds() const
    {
        timespec now{};
        clock_gettime(m_cpuClock, &now);
        return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    }

private:
    QThread m_thread;
    QObject m_context;
    clockid_t m_cpuClock{};
    std::unique_ptr<test::ScriptedServer> m_http;
    std::unique_ptr<test::ScriptedRealtime> m_realtime;
    QUrl m_httpUrl;
    QUrl m_realtimeUrl;
};

class ServedGateway final : public SpeechGateway {
public:
    explicit ServedGateway(const Servers& servers) : m_servers(servers) {}

    QCoro::Task<Result<QNetworkRequest>> request(Provider provider, QString path) override
    {
        QUrl url = m_servers.httpUrl();
        url.setPath(u"/functions/v1/ai/%1/%2"_s.arg(provider == Provider::Groq ? u"groq"_s : u"mistral"_s, path));
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", "Bearer bench");
        request.setRawHeader("apikey", "bench");
        co_return request;
    }
    std::optional<QString> cachedRealtimeToken() override { return u"bench-token"_s; }
    QCoro::Task<Result<QString>> fetchRealtimeToken() override { co_return u"bench-token"_s; }
    QUrl realtimeHost() const override { return m_servers.realtimeUrl(); }
    void prewarm() override {}
    QNetworkAccessManager& network() override { return m_network; }
    Clock& clock() override { return Clock::system(); }

private:
    const Servers& m_servers;
    QNetworkAccessManager m_network;
};

class NoTranscriber final : public ClipTranscriber {
public:
    QCoro::Task<std::optional<QString>> transcribe(QByteArray, QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> format(QString, QString, std::chrono::milliseconds) override
    {
        co_return std::nullopt;
    }
    QString applyVocabulary(const QString& text) const override { return text; }
};

template <typename Predicate>
bool spinUntil(Predicate&& done, int milliseconds = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return true;
}

// Everything the dictations run through, set up once for both figures.
class Desk {
public:
    static Desk& shared()
    {
        if (!s_shared)
            s_shared.reset(new Desk);
        return *s_shared;
    }
    // Before the application object goes: the desk's processes and X connections need it.
    static void release() { s_shared.reset(); }
    ~Desk();

    QString problem;

    struct Figures {
        double keyDownToFirstFrameMs = 0;
        double ownShareMs = 0;
    };

    // One dictation of about half a second; nullopt (and problem set) when it did not complete.
    std::optional<Figures> dictate()
    {
        const std::optional<InvocationTrace> before = m_coordinator->traces().last();
        const std::uint64_t pressedAt = Clock::system().uptimeNanoseconds();
        menuKey(true);
        const auto listening = [this](InvocationTrace::Stage stage) {
            return m_coordinator->current() && m_coordinator->current()->marks.contains(stage);
        };
        if (!spinUntil([&] { return listening(InvocationTrace::Stage::MicFirstAudio); })) {
            menuKey(false);
            problem = u"the dictation heard no audio (is the tone playing into micfeed?)"_s;
            return std::nullopt;
        }
        spinUntil([&] { return Clock::system().uptimeNanoseconds() - pressedAt > 500'000'000; });
        const double serverBefore = m_servers.cpuSeconds();
        menuKey(false);
        if (!spinUntil([&] { return m_coordinator->traces().last() != before; })) {
            problem = u"no text was delivered"_s;
            return std::nullopt;
        }
        const double serverSeconds = m_servers.cpuSeconds() - serverBefore;
        const InvocationTrace& trace = *m_coordinator->traces().last();
        if (!trace.delivery || *trace.delivery != u"pasted"_s || !trace.marks.contains(InvocationTrace::Stage::Formatted)
            || trace.formatFellBack.value_or(false)) {
            problem = u"the dictation was not formatted and pasted: "_s + QString::fromUtf8(trace.toJson());
            return std::nullopt;
        }
        const auto mark = [&trace](InvocationTrace::Stage stage) {
            return trace.marks.count(stage) ? double(trace.marks.at(stage)) / 1e6 : 0.0;
        };
        Figures figures;
        figures.keyDownToFirstFrameMs = mark(InvocationTrace::Stage::MicStarted) - mark(InvocationTrace::Stage::KeyDown);
        figures.ownShareMs = std::max(0.0, mark(InvocationTrace::Stage::Delivered) - mark(InvocationTrace::Stage::Release)
                                               - serverSeconds * 1000.0);
        return figures;
    }

private:
    Desk() : m_gateway(m_servers)
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || !(m_keys = XOpenDisplay(nullptr))) {
            problem = u"needs an X server, the private sound server and a session bus (as scripts/test starts)"_s;
            return;
        }
        AppPaths::setRootOverride(m_root.path());
        m_defaults = std::make_unique<Defaults>(m_root.path() + u"/defaults.json"_s);
        m_defaults->set(u"dictation.formatter"_s, u"qwenGroq"_s);

        // The focus is followed from its events: the inspector listens before the target shows.
        m_focus = makeFocusInspector();
        m_keystroke = makePasterKeystroke();
        m_paster = std::make_unique<Paster>(*m_keystroke, *m_focus);
        m_target.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
        m_target.setProcessEnvironment(environment);
        spinUntil([] { return false; }, 300);  // the follower registers for the focus events
        m_target.start(QCoreApplication::applicationFilePath(), {u"--target"_s});
        if (!m_target.waitForReadyRead(20000) || !m_target.readLine().startsWith("ready")) {
            problem = u"the target window did not show"_s;
            return;
        }
        if (!spinUntil([this] { return m_focus->focusedElementIsEditable() == true; })) {
            problem = u"the focus inspector never saw the focused line edit"_s;
            return;
        }

        // A steady tone into the sink the virtual microphone records, so each dictation hears speech.
        const QString tone = m_root.path() + u"/tone.raw"_s;
        QFile file(tone);
        file.open(QIODevice::WriteOnly);
        QByteArray samples(16000 * 2 * 120, Qt::Uninitialized);
        for (int i = 0; i < samples.size() / 2; ++i)
            qToLittleEndian<qint16>(qint16(8000 * std::sin(double(i) * 0.15)), samples.data() + 2 * i);
        file.write(samples);
        file.close();
        m_tone.start(u"pacat"_s, {u"--playback"_s, u"--device=micfeed"_s, u"--raw"_s, u"--format=s16le"_s,
                                  u"--rate=16000"_s, u"--channels=1"_s, tone});

        m_audio = makeAudioSystem();
        if (!spinUntil([this] { return m_audio->isReachable() && m_audio->defaultInput().has_value(); }, 15000)) {
            problem = u"the sound server has no default input"_s;
            return;
        }
        m_permissions = std::make_unique<PulsePermissions>(*m_audio);
        m_probe = std::make_unique<DesktopPlatformProbe>(*m_audio, *m_permissions);
        m_coordinator = std::make_unique<InvocationCoordinator>(
            InvocationEnvironment{*m_defaults, Clock::system(), *m_audio, m_speech, *m_paster, *m_probe, m_sync,
                                  m_transcriber, nullptr, nullptr, nullptr, {}},
            makeKeyEventTap(Clock::system()));
        m_coordinator->start();
        if (!spinUntil([this] { return m_coordinator->accessibilityGranted(); }, 15000)) {
            problem = u"the key listener did not start"_s;
            return;
        }
    }

    static std::unique_ptr<Desk> s_shared;

    void menuKey(bool down)
    {
        XTestFakeKeyEvent(m_keys, XKeysymToKeycode(m_keys, XK_Menu), down ? True : False, CurrentTime);
        XSync(m_keys, False);
    }

    QTemporaryDir m_root;
    Servers m_servers;
    ServedGateway m_gateway;
    GatewaySpeech m_speech{m_gateway};
    test::FakeSyncEngine m_sync;
    NoTranscriber m_transcriber;
    Display* m_keys = nullptr;
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<FocusInspector> m_focus;
    std::unique_ptr<PasterKeystroke> m_keystroke;
    std::unique_ptr<Paster> m_paster;
    QProcess m_target;
    QProcess m_tone;
    std::unique_ptr<AudioSystem> m_audio;
    std::unique_ptr<PulsePermissions> m_permissions;
    std::unique_ptr<DesktopPlatformProbe> m_probe;
    std::unique_ptr<InvocationCoordinator> m_coordinator;
};

std::unique_ptr<Desk> Desk::s_shared;

Desk::~Desk()
{
    m_coordinator.reset();
    m_tone.kill();
    m_tone.waitForFinished(5000);
    m_target.closeWriteChannel();
    if (!m_target.waitForFinished(5000)) {
        m_target.kill();
        m_target.waitForFinished(5000);
    }
    if (m_keys)
        XCloseDisplay(m_keys);
    AppPaths::setRootOverride({});
}

// Each repetition is one dictation; the manual time is the figure.
void runDictations(benchmark::State& state, double Desk::Figures::*figure)
{
    Desk& desk = Desk::shared();
    for (auto _ : state) {
        if (!desk.problem.isEmpty()) {
            state.SkipWithError(desk.problem.toUtf8().constData());
            break;
        }
        const std::optional<Desk::Figures> figures = desk.dictate();
        if (!figures) {
            state.SkipWithError(desk.problem.toUtf8().constData());
            break;
        }
        state.SetIterationTime((*figures).*figure / 1000.0);
    }
}

// Goal: p95 under 60 ms.
void keyDownToFirstAudioFrame(benchmark::State& state)
{
    runDictations(state, &Desk::Figures::keyDownToFirstFrameMs);
}

// Goal: p95 under 30 ms.
void releaseToDeliveredOwnShare(benchmark::State& state)
{
    runDictations(state, &Desk::Figures::ownShareMs);
}

void percentiles(benchmark::internal::Benchmark* benchmark)
{
    benchmark->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(20)
        ->ComputeStatistics("p50", [](const std::vector<double>& values) { return percentile(values, 0.50); })
        ->ComputeStatistics("p95", [](const std::vector<double>& values) { return percentile(values, 0.95); })
        // The first dictation after start also opens the microphone.
        ->ComputeStatistics("max", [](const std::vector<double>& values) { return percentile(values, 1.0); })
        ->ReportAggregatesOnly(true);
}
BENCHMARK(keyDownToFirstAudioFrame)->Apply(percentiles);
BENCHMARK(releaseToDeliveredOwnShare)->Apply(percentiles);

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string_view(argv[1]) == "--target") {
        QApplication application(argc, argv);
        corvane::keepRasterFillsOnOneThread();  // as the application does
        return runTarget();
    }
    // A real X client: the clipboard must reach the target.
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    else if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    corvane::keepRasterFillsOnOneThread();  // as the application does
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    Desk::release();
    benchmark::Shutdown();
    return 0;
}
