#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace corvane {

// Whose audio an utterance came from. The raw values travel in stored and synced notes.
enum class Speaker { You, Others };

[[nodiscard]] QString rawValue(Speaker speaker);
// "you" or "others"; anything else is no speaker.
[[nodiscard]] std::optional<Speaker> speakerFromRawValue(const QString& raw);

// One live-transcribed utterance: its speaker and where on the recording it began.
struct TranscriptSegment {
    QString id;  // upper-case UUID, new for every segment
    Speaker speaker = Speaker::You;
    double start = 0;  // seconds on the recording timeline
    QString text;      // trimmed, never empty

    // A new segment with a fresh identifier.
    [[nodiscard]] static TranscriptSegment make(Speaker speaker, double start, QString text);

    [[nodiscard]] QJsonObject toJson() const;
    // All four keys are required; an unknown speaker or an identifier that is no UUID fails.
    [[nodiscard]] static std::optional<TranscriptSegment> fromJson(const QJsonObject& json);
    // The same from the four values as read, for a reader that takes them straight from the text.
    [[nodiscard]] static std::optional<TranscriptSegment> fromFields(const QString& id, const QString& speaker,
                                                                     double start, QString text);

    friend bool operator==(const TranscriptSegment&, const TranscriptSegment&) = default;
};

}  // namespace corvane
