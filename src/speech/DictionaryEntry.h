#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace corvane {

// One entry of the personal dictionary: a plain word to spell right, or, with `from`, a misheard form
// and the form that replaces it.
struct DictionaryEntry {
    QString id;                  // upper-case UUID, also the sync identifier
    QDateTime date;              // when it was added; UTC, whole seconds
    std::optional<QString> from; // the misheard form; present makes the entry a correction
    QString word;

    [[nodiscard]] bool isCorrection() const { return from.has_value(); }

    // The sync record: sorted keys, ISO-8601 date, "from" left out when absent.
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static std::optional<DictionaryEntry> fromJson(const QJsonObject& json);

    friend bool operator==(const DictionaryEntry&, const DictionaryEntry&) = default;
};

}  // namespace corvane
