#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace corvane {

// Reads the fields of one stored record. The first missing or mistyped field marks the whole
// record as unreadable and is remembered for the log; later reads then give empty values.
// Absent optional keys and JSON null both read as absent, as the other clients write them.
class RecordFields {
public:
    explicit RecordFields(const QJsonObject& object) : m_object(object) {}

    [[nodiscard]] QString string(const QString& key);
    // An upper-case UUID string; lower-case forms from older writers are accepted.
    [[nodiscard]] QString identifier(const QString& key);
    [[nodiscard]] QDateTime date(const QString& key);
    [[nodiscard]] double number(const QString& key);

    [[nodiscard]] std::optional<QString> optionalString(const QString& key);
    [[nodiscard]] std::optional<QDateTime> optionalDate(const QString& key);
    [[nodiscard]] std::optional<double> optionalNumber(const QString& key);
    // A mark that only true sets: absent, null or anything else reads as false and fails nothing.
    [[nodiscard]] bool flag(const QString& key) const;

    [[nodiscard]] bool ok() const { return m_failure.isEmpty(); }
    // Why the record could not be read ("no \"seconds\""), empty while it can.
    [[nodiscard]] const QString& failure() const { return m_failure; }
    void fail(const QString& reason);

    // The key of the mark a spoken record carries while recognition has failed for it.
    static inline const QString transcriptFailedKey = QStringLiteral("transcriptFailed");

    // Ids are compared as upper-case UUID strings; text that is no UUID is only upper-cased.
    [[nodiscard]] static QString normalizedId(const QString& id);
    // Dates are kept to whole seconds, as the files hold them, so memory always equals the file.
    [[nodiscard]] static QDateTime wholeSeconds(const QDateTime& date);

private:
    [[nodiscard]] bool present(const QString& key) const;

    const QJsonObject& m_object;
    QString m_failure;
};

}  // namespace corvane
