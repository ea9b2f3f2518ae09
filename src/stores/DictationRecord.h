#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace corvane {

class RecordFields;

// One dictation as the list file and the account hold it.
struct DictationRecord {
    QString id;      // upper-case UUID, the same on every client of the account
    QDateTime date;  // when the dictation was completed; UTC, whole seconds
    QString text;
    QString asr;        // raw value of the engine; plain text so that an unknown engine still loads
    QString formatter;  // raw value of the formatter
    double seconds = 0;
    std::optional<QString> app;
    std::optional<double> latencyMs;
    // Recognition failed when it was made: the clip is kept, the text is empty until a retry fills it.
    bool transcriptFailed = false;

    // Sorted keys, absent optionals left out; nullopt when a number is not finite (JSON has no NaN).
    [[nodiscard]] std::optional<QJsonObject> toJson() const;
    [[nodiscard]] static std::optional<DictationRecord> fromJson(const QJsonObject& json, QString* failure = nullptr);

    // Memory keeps what the file can hold: whole-second dates and an upper-case id.
    void normalize();

    // Every dictation is spoken, so it always names its clip.
    [[nodiscard]] bool hasClip() const { return true; }
    // A pulled dictation replaces the local one whenever they differ: dictations carry no change time.
    [[nodiscard]] static bool pulledReplaces(const DictationRecord&, const DictationRecord&) { return true; }

    friend bool operator==(const DictationRecord&, const DictationRecord&) = default;
};

}  // namespace corvane
