// releaseToTextOnDefault: the whole road of a dictation as a person takes it on the default local
// backend (its English language model, no sentence grammar): the real `corvane` executable on the X
// server, signed up, with the Menu key held through XTest while a 3 s sentence of the tests' set plays
// into the private sound server's virtual microphone; the figure is the time from the key's release
// to the whole text in another program's focused X11 line edit. Every dictation after the first goes
// into the same field, behind a Space the application types before its paste: the field tells each
// change of its text, so the figure is taken at the change that holds the pasted sentence, and a
// dictation that is pasted twice or not at all fails the benchmark. The speech is over before the key
// comes up, as when a person dictates: the sentence's own pause after its last word (0.3 s) is played
// before the release. Beside the figure, its steps: from the application's trace, the release handled,
// the final text (the last audio to the recogniser and its end of the search), the keys sent (the
// clean-up tried, the focus asked, the Space and Ctrl+V), then the Space and the text in the field.
// Needs what scripts/bench starts: Xvfb, PulseAudio with the "micfeed" sink and the session bus with a
// keyring.
// releaseToTextAfterIdle: the same, once, for the first dictation after a burst of recognition (eight
// realtime sessions and a note, bench/support/RecognitionBurst.h) and the backend's idle-release delay
// (a minute; a second in a smoke run), when the backend has freed its recognisers but the warm spare.
#include "app/RunningApp.h"
#include "foundation/Clock.h"
#include "local-backend-ai/SpeechBackend.h"
#include "local-backend-ai/SpokenSentences.h"
#include "support/RecognitionBurst.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

// After the others: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

const bool roadSmoke = qEnvironmentVariableIsSet("CORVANE_BENCH_SMOKE");
const int roadIdleReleaseSeconds = roadSmoke ? 1 : 60;

bool menuKey(bool down)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const KeyCode code = XKeysymToKeycode(display, XK_Menu);
    const bool sent = code != 0 && XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime) != 0;
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

bool applicationRecords()
{
    QProcess pactl;
    pactl.start(u"pactl"_s, {u"list"_s, u"source-outputs"_s});
    pactl.waitForFinished(10000);
    return pactl.readAllStandardOutput().contains("corvane");
}

bool recordsWithin(int milliseconds, bool records)
{
    return test::eventually([records] { return applicationRecords() == records; }, milliseconds);
}

// Whether a paste is the dictation of the reference sentence once: about as many words as it has. The
// language model mishears the synthetic voice (eleven words come back as twelve others), so the words
// themselves cannot be compared; the sentence twice, or nothing but a Space, falls outside.
bool holdsSentence(const QString& reference, const QString& pasted)
{
    const int expected = test::wordCount(reference);
    const int words = test::wordCount(pasted);
    return 2 * words >= expected && 2 * words <= 3 * expected;
}

double percentileOf(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const auto index = size_t(std::max(0.0, fraction * double(values.size()) - 1e-9));
    return values[std::min(index, values.size() - 1)];
}

// Where one dictation's time went after the release, in milliseconds, step by step: the application's
// own marks from its trace file (its handling of the release, the final text, the clean-up and the
// Space and Ctrl+V sent) and the target field's changes (the Space, then the text).
struct RoadSteps {
    double handled = 0;    // the release handled: the key tap and the main thread
    double finalText = 0;  // the final text: the last audio recognised and sent back
    double delivered = 0;  // the keys sent: the clean-up, the dictionary, the focus asked, the Space and Ctrl+V
    double space = 0;      // the Space in the field (none before the first dictation into it)
    double text = 0;       // the text in the field: the clipboard read and the field changed
    double total = 0;      // the release to the text in the field

    void report(benchmark::State& state) const
    {
        state.counters["handled_ms"] = handled;
        state.counters["final_text_ms"] = finalText;
        state.counters["keys_sent_ms"] = delivered;
        state.counters["field_space_ms"] = space;
        state.counters["field_text_ms"] = text;
    }
};

// The backend, the signed-up application and the target field, set up once for every repetition.
class Road {
public:
    Road()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
            problem = u"needs the X server, the sound server and the session bus that scripts/bench starts"_s;
            return;
        }
        problem = speech.problem();
        if (!problem.isEmpty())
            return;
        sentences = test::spokenSentences(QStringLiteral(SENTENCES_DIR), &problem);
        if (sentences.isEmpty())
            return;
        const test::SpokenSentence sentence = *std::min_element(sentences.begin(), sentences.end(), [](const auto& a, const auto& b) {
            return std::abs(a.seconds() - 3) < std::abs(b.seconds() - 3);
        });
        reference = sentence.text;
        spoken = home.path() + u"/spoken.raw"_s;
        QFile file(spoken);
        if (!file.open(QIODevice::WriteOnly) || file.write(sentence.samples) != sentence.samples.size()) {
            problem = u"cannot write the sentence's audio"_s;
            return;
        }
        file.close();

        const QString passwordFile = home.path() + u"/password"_s;
        QFile password(passwordFile);
        password.open(QIODevice::WriteOnly);
        password.write("a long pass phrase\n");
        password.close();
        QProcessEnvironment environment = test::signedUpEnvironment(home.path(), *speech.backend, u"road@example.org"_s,
                                                                    passwordFile, u"Road User"_s);
        environment.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
        environment.insert(u"PULSE_SERVER"_s, u"unix:"_s + qEnvironmentVariable("XDG_RUNTIME_DIR") + u"/pulse/native"_s);
        test::forgetStoredSession();
        traces = home.path() + u"/data/Corvane/traces.jsonl"_s;
        application = std::make_unique<test::Program>(QStringLiteral(CORVANE_APP_PATH), QStringList{}, environment);
        if (application->waitFor("sync: login: ").isEmpty() || application->waitFor("app: listening for shortcuts").isEmpty()) {
            problem = u"the application did not sign up and listen: "_s + application->log();
            return;
        }
        QProcessEnvironment targetEnvironment = QProcessEnvironment::systemEnvironment();
        targetEnvironment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        targetEnvironment.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
        field = std::make_unique<test::Program>(QStringLiteral(PASTE_HELPER_PATH), QStringList{u"target"_s, u"lineedit"_s},
                                                targetEnvironment);
        if (field->waitFor("ready").isEmpty())
            problem = u"the target field did not show"_s;
    }
    ~Road()
    {
        field.reset();
        if (application)
            application->terminate();
        application.reset();
        test::forgetStoredSession();
    }

    // One dictation; its steps from the release to its whole text in the field, or nothing with problem
    // set.
    std::optional<RoadSteps> dictate()
    {
        // Whatever the field said since the last dictation's text was read is a paste too many.
        if (const std::optional<QString> late = fieldChange(100)) {
            problem = u"the last dictation was pasted again: the field holds \""_s + *late + u"\""_s;
            return std::nullopt;
        }
        if (!menuKey(true)) {
            problem = u"no key could be sent"_s;
            return std::nullopt;
        }
        if (!recordsWithin(30000, true)) {
            menuKey(false);
            problem = u"the microphone never opened: "_s + application->log();
            return std::nullopt;
        }
        QProcess player;
        player.start(u"pacat"_s, {u"--playback"_s, u"--device=micfeed"_s, u"--raw"_s, u"--format=s16le"_s,
                                  u"--rate=16000"_s, u"--channels=1"_s, spoken});
        player.waitForFinished(60000);
        QElapsedTimer released;
        menuKey(false);
        released.start();
        const QString before = fieldText;
        std::optional<double> seconds;
        std::optional<std::uint64_t> spaceAt;
        while (!seconds) {
            const std::optional<QString> text = fieldChange(int(std::max<qint64>(0, 30000 - released.elapsed())));
            if (!text) {
                problem = u"no text arrived: "_s + application->log();
                return std::nullopt;
            }
            if (!text->startsWith(before)) {
                problem = u"the field's text was replaced: \""_s + *text + u"\""_s;
                return std::nullopt;
            }
            fieldText = *text;
            const QString added = text->mid(before.size());
            if (added.trimmed().isEmpty()) {
                spaceAt = Clock::system().uptimeNanoseconds();
                continue;  // the Space typed before the paste
            }
            if (!holdsSentence(reference, added)) {
                problem = u"the field got \""_s + added + u"\" for \""_s + reference + u"\""_s;
                return std::nullopt;
            }
            seconds = double(released.nsecsElapsed()) / 1e9;
        }
        const std::uint64_t textAt = Clock::system().uptimeNanoseconds();
        // The trace is written once the keys are sent, so it follows the text closely.
        const QJsonObject marks = nextTrace(10000).value(u"marks"_s).toObject();
        const auto mark = [&marks](const char* stage) { return std::uint64_t(marks.value(QLatin1String(stage)).toDouble()); };
        const auto ms = [](std::uint64_t from, std::uint64_t to) { return to >= from ? double(to - from) / 1e6 : 0.0; };
        if (!mark("release") || !mark("releaseHandled") || !mark("asrFinal") || !mark("delivered")) {
            problem = u"the dictation's trace lacks its marks: "_s + QString::fromUtf8(QJsonDocument(marks).toJson());
            return std::nullopt;
        }
        RoadSteps steps;
        steps.handled = ms(mark("release"), mark("releaseHandled"));
        steps.finalText = ms(mark("releaseHandled"), mark("asrFinal"));
        steps.delivered = ms(mark("asrFinal"), mark("delivered"));
        steps.space = spaceAt ? ms(mark("delivered"), *spaceAt) : 0.0;
        steps.text = ms(spaceAt.value_or(mark("delivered")), textAt);
        steps.total = *seconds * 1000;
        recordsWithin(10000, false);  // the next dictation starts from rest
        // A second paste would follow the first at once; what comes later is read before the next one.
        if (const std::optional<QString> again = fieldChange(500)) {
            problem = u"the dictation was pasted twice: the field holds \""_s + *again + u"\""_s;
            return std::nullopt;
        }
        return steps;
    }

    QString problem;
    test::SpeechBackend speech{{u"--idle-release"_s, QString::number(roadIdleReleaseSeconds)},
                               test::SpeechBackend::Recogniser::LanguageModel};
    QList<test::SpokenSentence> sentences;

private:
    // The application's trace of its next invocation, once written; empty when none comes in time.
    QJsonObject nextTrace(int milliseconds)
    {
        QElapsedTimer waited;
        waited.start();
        do {
            QFile file(traces);
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray unread = file.readAll().mid(tracesRead);
                if (const qsizetype end = unread.indexOf('\n'); end >= 0) {
                    tracesRead += end + 1;
                    return QJsonDocument::fromJson(unread.first(end)).object();
                }
            }
            QThread::msleep(5);
        } while (waited.elapsed() < milliseconds);
        return {};
    }

    // The field's whole text at its next change, within milliseconds; nothing when it did not change.
    std::optional<QString> fieldChange(int milliseconds)
    {
        const QByteArray line = field->waitFor("text:", milliseconds);
        if (line.isEmpty())
            return std::nullopt;
        return line == "<empty>" ? QString() : QString::fromUtf8(QByteArray::fromBase64(line));
    }

    QTemporaryDir home;
    QString spoken;
    QString reference;  // the spoken sentence
    QString fieldText;  // the field's text as it last said it
    QString traces;     // the application's trace file
    qint64 tracesRead = 0;
    std::unique_ptr<test::Program> application;
    std::unique_ptr<test::Program> field;
};

std::unique_ptr<Road> sharedRoad;

Road& road()
{
    if (!sharedRoad) {
        sharedRoad = std::make_unique<Road>();
        qAddPostRoutine([] { sharedRoad.reset(); });
    }
    return *sharedRoad;
}

void releaseToTextOnDefault(benchmark::State& state)
{
    road();
    for (auto _ : state) {
        if (!sharedRoad->problem.isEmpty()) {
            state.SkipWithError(sharedRoad->problem.toUtf8().constData());
            return;
        }
        const std::optional<RoadSteps> steps = sharedRoad->dictate();
        if (!steps) {
            state.SkipWithError(sharedRoad->problem.toUtf8().constData());
            return;
        }
        state.SetIterationTime(steps->total / 1000);
        steps->report(state);
    }
}
BENCHMARK(releaseToTextOnDefault)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(roadSmoke ? 1 : 20)  // twenty, so that the p95 is not simply the slowest
    ->ComputeStatistics("p50", [](const std::vector<double>& values) { return percentileOf(values, 0.50); })
    ->ComputeStatistics("p95", [](const std::vector<double>& values) { return percentileOf(values, 0.95); })
    ->ReportAggregatesOnly(true);

void releaseToTextAfterIdle(benchmark::State& state)
{
    Road& shared = road();
    for (auto _ : state) {
        if (shared.problem.isEmpty())
            shared.problem = bench::recognitionBurst(shared.speech, shared.sentences, roadSmoke);
        if (!shared.problem.isEmpty()) {
            state.SkipWithError(shared.problem.toUtf8().constData());
            return;
        }
        // The delay runs from the last recognition; the margin covers the release itself.
        bench::runEventsFor(roadIdleReleaseSeconds * 1000 + 3000);
        if (!bench::waitForOneSpare(shared.speech)) {
            state.SkipWithError("the backend's recognisers did not come down to the warm spare");
            return;
        }
        const std::optional<RoadSteps> steps = shared.dictate();
        if (!steps) {
            state.SkipWithError(shared.problem.toUtf8().constData());
            return;
        }
        state.SetIterationTime(steps->total / 1000);
        steps->report(state);
    }
}
BENCHMARK(releaseToTextAfterIdle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace corvane

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
