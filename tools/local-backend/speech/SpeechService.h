#pragma once

#include "speech/SpeechRecognizer.h"
#include "speech/Upstream.h"

#include <QElapsedTimer>
#include <QString>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QCoreApplication;
class QTimer;

namespace corvane::localbackend {

class Jwt;
class RealtimeServer;
struct Options;

// The AI gateway's speech and language services: offline recognition (or forwarding to a configured
// transcription endpoint), forwarding of chat completions, and the realtime transcription websocket on
// its own port. The websocket and the forwarded transfers run on one thread of their own with a Qt
// event loop; the HTTP routes call in from the server's threads.
class SpeechService {
public:
    struct Transcript {
        QString text;
        QList<SpeechRecognizer::Word> words;  // empty when an upstream service recognised the text
    };
    // A transcript, or the reason there is none.
    struct Outcome {
        std::optional<Transcript> transcript;
        QString error;
    };

    SpeechService(const Options& options, const Jwt& jwt);
    ~SpeechService();
    SpeechService(const SpeechService&) = delete;
    SpeechService& operator=(const SpeechService&) = delete;

    // Loads the recogniser and the keys and starts the websocket; false with *error set when the
    // configuration cannot work (a grammar that does not load, an unreadable key file, a busy port).
    [[nodiscard]] bool start(QString* error);
    void stop();

    // "ws://127.0.0.1:<port>": where the realtime transcription websocket listens.
    [[nodiscard]] QString realtimeUrl() const;

    // The offline recogniser; null when the model is not installed.
    [[nodiscard]] const SpeechRecognizer* recognizer() const { return m_recognizer.get(); }
    // Why there is no recogniser.
    [[nodiscard]] const QString& recognizerProblem() const { return m_recognizerProblem; }
    // The configured endpoints, with their keys; nothing when none is configured.
    [[nodiscard]] std::optional<Upstream::Request> transcriptionEndpoint() const;
    [[nodiscard]] std::optional<Upstream::Request> chatEndpoint() const;
    [[nodiscard]] Upstream& upstream() { return *m_upstream; }

    // Whether realtime audio is recognised here as it arrives (no transcription endpoint, a recogniser).
    [[nodiscard]] bool decodesHere() const;
    // The threads that realtime sessions decode on, one at a time each.
    [[nodiscard]] QThreadPool& decoders() { return m_decoders; }
    // From a decoder thread: a recogniser stream for one utterance, an idle one when there is one, so
    // that a session's first audio does not wait for the model; when none is left idle while other
    // sessions hold theirs, the next spare is loaded behind it. Nothing when the decoder does not load.
    [[nodiscard]] std::unique_ptr<SpeechRecognizer::Stream> takeStream();
    // From any thread: a stream taken before comes back. One at rest waits idle for the next
    // utterance; one cut off in the middle of an utterance is freed.
    void giveBack(std::unique_ptr<SpeechRecognizer::Stream> stream);
    // From any thread: recognition went on (realtime audio came, a stream was taken or given back, a
    // file was recognised). Once none has gone on for the idle-release delay, idle streams but one are
    // freed and the memory recognition freed goes back to the system.
    void noteActivity();

    struct PoolState {
        int lent = 0;     // streams that sessions hold
        int idle = 0;     // loaded streams waiting for an utterance
        bool loading = false;  // a spare is being loaded
    };
    [[nodiscard]] PoolState poolState();

    // On the speech thread: the text of 16 kHz mono samples, recognised here or upstream; done runs on
    // that thread.
    void transcribe(const QByteArray& samples, std::function<void(Outcome)> done);

    // The model an upstream transcription of realtime audio asks for: the realtime model has no batch
    // counterpart there, and this one is what the application's own fallback uses.
    static inline const QString realtimeUpstreamModel = QStringLiteral("whisper-large-v3-turbo");

private:
    // With m_poolMutex held.
    void loadSpareLocked();
    void idleCheck();
    void releaseIdle();
    [[nodiscard]] qint64 sinceStart() const;  // milliseconds on a monotonic clock

    const Options& m_options;
    const Jwt& m_jwt;
    std::unique_ptr<QCoreApplication> m_application;  // only when the process has none
    std::unique_ptr<SpeechRecognizer> m_recognizer;
    QString m_recognizerProblem;
    QByteArray m_transcriptionKey;
    QByteArray m_chatKey;
    QThread m_thread;
    std::mutex m_poolMutex;  // guards the three members below
    std::vector<std::unique_ptr<SpeechRecognizer::Stream>> m_idle;
    int m_lent = 0;
    bool m_loadingSpare = false;
    QThreadPool m_decoders;  // after what its tasks use, so that it waits for them before that goes
    std::unique_ptr<QObject> m_context;  // lives on m_thread; owns the objects below
    QTimer* m_idleTimer = nullptr;  // runs while m_idleArmed
    std::atomic<bool> m_idleArmed = false;
    std::atomic<qint64> m_lastActivity = 0;
    QElapsedTimer m_clock;
    Upstream* m_upstream = nullptr;
    RealtimeServer* m_realtime = nullptr;
    int m_realtimePort = 0;
};

}  // namespace corvane::localbackend
