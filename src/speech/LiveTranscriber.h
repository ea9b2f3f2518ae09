#pragma once

#include "foundation/AudioBuffer.h"
#include "speech/RealtimeSession.h"
#include "speech/TranscriptSegment.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class AudioConverter;
class Clock;
class RecordingTimeline;

// Transcribes one speaker's audio of a running recording while it is recorded: converts it to 16 kHz
// mono, streams every 100 ms chunk through one realtime session kept open for the whole recording,
// finds utterances by the level of each chunk, flushes at the end of each, and turns each final text
// into a segment stamped with where on the recording timeline the utterance began. Captured buffers are
// handed to its thread a chunk's worth at a time.
//
// Lives on one thread with an event loop (its owner may move it to a worker thread): start(), pause()
// and finish() are called there, and all its state stays there. append() may be called from the
// capture threads. onSegment and onPartial run on the GUI thread.
class LiveTranscriber final : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype chunkBytes = 3200;
    static constexpr double chunkSeconds = 0.1;
    static constexpr float voiceLevel = 0.01f;
    static constexpr double silenceLimit = 0.8;
    static constexpr double longSilenceLimit = 0.2;  // once an utterance has lasted longUtterance
    static constexpr double longUtterance = 12;
    static constexpr double longestUtterance = 40;
    static constexpr std::chrono::milliseconds tick{100};
    static constexpr std::chrono::milliseconds reopenDelay{1000};
    static constexpr int finishPolls = 30;

    LiveTranscriber(Speaker speaker, RecordingTimeline& timeline, Clock& clock, RealtimeSessionFactory makeSession,
                    QObject* parent = nullptr);
    ~LiveTranscriber() override;

    [[nodiscard]] Speaker speaker() const { return m_speaker; }

    // Set by the owner before start().
    std::function<void(TranscriptSegment)> onSegment;
    std::function<void(Speaker, QString)> onPartial;  // an empty text clears the partial line

    void start();
    // capturedAt: uptime nanoseconds of the buffer's first frame, the clock of the timeline's origin.
    void append(AudioBuffer buffer, std::uint64_t capturedAt);
    // Closes the utterance in progress; the timeline drops audio until the recording resumes.
    void pause();
    // Closes the utterance in progress, stops taking audio, waits up to 30 × 0.1 s for the texts of
    // closed utterances, then closes the session.
    [[nodiscard]] QCoro::Task<> finish();

private:
    // Converts the buffers gathered since the last time, in the order they came.
    void drain();
    void convert(const AudioBuffer& buffer, double time);
    void processChunk(const QByteArray& chunk, double start);
    void checkSilence();
    void closeSegment();
    void openSession();
    void report(std::function<void()> call);
    void receivedDelta(const QString& delta);
    void receivedSegment(const QString& text);
    void failed(const Error& error);
    void setPartial(const QString& text);
    void scheduleTick();
    [[nodiscard]] QString speakerName() const;

    Speaker m_speaker;
    RecordingTimeline& m_timeline;
    Clock& m_clock;
    RealtimeSessionFactory m_makeSession;
    struct Relay;
    std::shared_ptr<Relay> m_relay;  // the way in from capture and session threads

    std::unique_ptr<RealtimeSession> m_session;
    std::uint64_t m_sessionNumber = 0;  // reports of any other session are ignored
    bool m_sessionFailed = false;
    std::unique_ptr<AudioConverter> m_converter;
    QByteArray m_pending;
    std::optional<double> m_pendingStart;  // counted as a base time and whole chunks after it, so 0.1 s
    qint64 m_pendingChunks = 0;            // steps never drift below a limit
    std::optional<double> m_speechStart;
    std::uint64_t m_lastVoiceAt = 0;
    std::optional<std::uint64_t> m_watch;
    std::optional<std::uint64_t> m_reopen;
    QList<double> m_starts;
    QString m_partial;
    bool m_finished = false;
    double m_lastChunkStart = 0;
};

}  // namespace corvane
