#pragma once

#include "foundation/Result.h"
#include "speech/TranscriptLine.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <memory>

namespace corvane {

class Defaults;
class SpeechGateway;

// Turns the audio of a finished media file into timed lines: decodes it to 16 kHz mono, uploads it in
// pieces of at most ten minutes, one after the other, and offsets each piece's lines by where the piece
// begins. Also reads the two settings that decide whether recordings are transcribed and summarised
// without being asked. Holds no state between calls.
class RecordingTranscriber {
public:
    struct Segment {
        double start = 0;  // seconds within the uploaded piece
        QString text;
        friend bool operator==(const Segment&, const Segment&) = default;
    };

    static constexpr qsizetype chunkBytes = 19'200'000;  // 600 s of 16 kHz mono 16-bit audio
    static constexpr int bytesPerSecond = 32000;
    static constexpr int uploadTimeoutMilliseconds = 180000;

    // An upload that moves no byte for uploadTimeout fails with a time-out.
    explicit RecordingTranscriber(SpeechGateway& gateway,
                                  std::chrono::milliseconds uploadTimeout = std::chrono::milliseconds(uploadTimeoutMilliseconds))
        : m_gateway(gateway), m_uploadTimeout(uploadTimeout)
    {
    }

    // Whether new recordings are transcribed, and transcribed ones summarised: true unless a Boolean
    // false is stored.
    static inline const QString transcribeKey = QStringLiteral("recording.transcribe");
    static inline const QString summarizeKey = QStringLiteral("recording.summarize");
    [[nodiscard]] static bool isOn(const Defaults& defaults);
    [[nodiscard]] static bool summarizesAutomatically(const Defaults& defaults);

    // The whole transcription of a local media file. A file without audio gives no lines and makes no
    // request; a failure of any piece fails the whole call.
    [[nodiscard]] QCoro::Task<Result<QList<TranscriptLine>>> transcribe(QString path);
    // The same from decoded samples (16 kHz mono 16-bit little-endian).
    [[nodiscard]] QCoro::Task<Result<QList<TranscriptLine>>> transcribeSamples(QByteArray pcm);
    // The decoded audio of a file, read on a worker thread.
    [[nodiscard]] static QCoro::Task<Result<QByteArray>> audio(QString path);
    // One upload of one piece.
    [[nodiscard]] QCoro::Task<Result<QList<Segment>>> segments(QByteArray chunk);

    // The timed segments of a verbose_json reply, trimmed; segments without a numeric "start" or a
    // string "text" are skipped.
    [[nodiscard]] static QList<Segment> readSegments(const QJsonObject& reply);
    [[nodiscard]] static const QList<QPair<QString, QString>>& fields();

private:
    // A call still decoding or uploading when its transcriber goes resumes later: it must not touch it.
    [[nodiscard]] static Error gone();

    SpeechGateway& m_gateway;
    std::chrono::milliseconds m_uploadTimeout;
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

}  // namespace corvane
