#pragma once

#include "audio/RecordingTimeline.h"
#include "audio/TrackFile.h"
#include "audio/TrackWriter.h"
#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "notetaker/MeetingStore.h"
#include "notetaker/NotesPanelSurface.h"
#include "notetaker/NotetakerController.h"
#include "notetaker/PromptSurface.h"
#include "platform/SleepWatcher.h"
#include "stores/FakeRecordTitler.h"
#include "support/FakeNoteCapture.h"
#include "support/FakeSyncEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace corvane::test {

// The windows as the controller sees them: every call goes to one list, in order.
class RecordingNotesPanel final : public NotesPanelSurface {
public:
    explicit RecordingNotesPanel(QStringList& calls) : m_calls(calls) {}
    void refreshSize() override { m_calls << QStringLiteral("panel.refreshSize"); }
    void orderFront() override { m_calls << QStringLiteral("panel.orderFront"); }
    void orderOut() override { m_calls << QStringLiteral("panel.orderOut"); }

private:
    QStringList& m_calls;
};

class RecordingPrompt final : public PromptSurface {
public:
    explicit RecordingPrompt(QStringList& calls) : m_calls(calls) {}
    void present() override { m_calls << QStringLiteral("prompt.present"); }
    void hide() override { m_calls << QStringLiteral("prompt.hide"); }

private:
    QStringList& m_calls;
};

// Counts what a track writer writes and keeps nothing, so hours of recorded time cost nothing.
class CountingTrackFile final : public TrackFile {
public:
    int write(const void*, std::int64_t) override { return 0; }
};

struct NotetakerOptions {
    bool countingTracks = false;  // tracks that keep nothing, for hours of recorded time
    Summarizer* summarizer = nullptr;
    MeetingDetector* detector = nullptr;
    SleepWatcher* sleep = nullptr;  // none: the harness's own, which a test signals by hand
    // The store's recogniser for "Retry transcript"; none: no recogniser.
    std::function<QCoro::Task<Result<QList<TranscriptLine>>>(QString)> transcribe = {};
};

// A controller with everything around it: a store in a temporary folder reporting to a recording
// sync engine, the recording capture and windows, a manual clock and the log. One per case, so a table
// can make a fresh one for each row.
class NotetakerHarness {
public:
    using Options = NotetakerOptions;

    explicit NotetakerHarness(Options options = {}) : NotetakerHarness(options, nullptr) {}
    // Settings already stored before the controller reads them.
    NotetakerHarness(Options options, const std::function<void(Defaults&)>& storedSettings)
    {
        Log::setSink([this](Log::Level, const QString& line) { logs << line; });
        if (storedSettings)
            storedSettings(defaults);
        MeetingStore::Services notes{sync, defaults, &clock, &titler, {}, options.transcribe, {}};
        notes.summarize = [this](SummaryInput input) -> QCoro::Task<Result<QString>> {
            summaryInputs << input;
            co_return QStringLiteral("## Resumo");
        };
        store = std::make_unique<MeetingStore>(notes, folder.path() + QStringLiteral("/Meetings"));
        NotetakerController::Services services{.store = *store,
                                               .capture = capture,
                                               .defaults = defaults,
                                               .detector = options.detector,
                                               .sleep = options.sleep ? options.sleep : &sleep,
                                               .summarizer = options.summarizer,
                                               .clock = &clock,
                                               .makeTrack = {}};
        if (options.countingTracks) {
            services.makeTrack = [](const QString& path, std::shared_ptr<RecordingTimeline> timeline,
                                    const QString& label) -> Result<std::unique_ptr<TrackWriter>> {
                return TrackWriter::writingTo(std::make_unique<CountingTrackFile>(), path, std::move(timeline), label,
                                              NotetakerController::trackSampleRate, 1);
            };
        }
        controller = std::make_unique<NotetakerController>(services);
        controller->setNotesPanelFactory([this](NotetakerController&) {
            ++panelsMade;
            return std::make_unique<RecordingNotesPanel>(windowCalls);
        });
        controller->setPromptFactory([this](NotetakerController&) {
            ++promptsMade;
            return std::make_unique<RecordingPrompt>(windowCalls);
        });
    }
    ~NotetakerHarness()
    {
        controller.reset();
        Log::setSink({});
    }

    // Lines of the notetaker, in order.
    [[nodiscard]] QStringList notetakerLogs() const
    {
        QStringList lines;
        for (const QString& line : logs) {
            if (line.startsWith(QStringLiteral("notetaker")))
                lines << line;
        }
        return lines;
    }

    [[nodiscard]] QString noteFile(const QString& id) const { return store->root() + u'/' + id + QStringLiteral("/note.json"); }
    [[nodiscard]] std::optional<QJsonObject> savedNote(const QString& id) const
    {
        QFile file(noteFile(id));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    [[nodiscard]] QString currentId() const { return controller->record() ? controller->record()->id : QString(); }

    // One buffer of `seconds` of silence into a track, placed `at` seconds after the note's start.
    void feed(TrackWriter& track, double at, double seconds)
    {
        const auto frames = static_cast<std::int64_t>(seconds * 16000);
        AudioBuffer buffer = AudioBuffer::silence(frames, AudioBuffer::SampleFormat::Int16, 1, 16000);
        track.append(buffer, noteOrigin + static_cast<std::uint64_t>(at * 1e9));
        track.flush();
    }
    void markNoteStart() { noteOrigin = clock.uptimeNanoseconds(); }
    // `seconds` of a steady sound into both tracks the capture holds from `at`, as the capture threads
    // hand it over, the clock moved on as far, then what the writers posted to this thread.
    void recordSound(double at, double seconds)
    {
        const std::vector<std::int16_t> samples(std::size_t(seconds * 16000), 1000);
        for (TrackWriter* track : {capture.micTrack.get(), capture.systemTrack.get()}) {
            track->append(AudioBuffer::copy(samples.data(), std::int64_t(samples.size()),
                                            AudioBuffer::SampleFormat::Int16, 1, 16000, 0),
                          noteOrigin + std::uint64_t(at * 1e9));
            track->flush();
        }
        clock.advance(std::chrono::milliseconds(qint64(seconds * 1000)));
        QCoreApplication::sendPostedEvents();
    }

    static MeetingDetector::Meeting zoomCall()
    {
        return {QStringLiteral("Zoom"), QStringLiteral("zoom"), QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC),
                SystemAudioCapture::AppFilter{QStringLiteral("us.zoom"), 4242}};
    }
    static MeetingDetector::Meeting meetCall()
    {
        return {QStringLiteral("Google Meet"), QStringLiteral("Chromium"),
                QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC), std::nullopt};
    }

    QTemporaryDir folder;
    Defaults defaults{folder.filePath(QStringLiteral("defaults.json"))};
    ManualClock clock;
    FakeSyncEngine sync;
    FakeRecordTitler titler;
    QList<SummaryInput> summaryInputs;
    std::unique_ptr<MeetingStore> store;
    FakeNoteCapture capture;
    SleepWatcher sleep;
    QStringList logs;
    QStringList windowCalls;
    int panelsMade = 0;
    int promptsMade = 0;
    std::uint64_t noteOrigin = 0;
    std::unique_ptr<NotetakerController> controller;
};

}  // namespace corvane::test
