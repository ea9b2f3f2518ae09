#pragma once

#include "foundation/AtomicFile.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace corvane {

// The application's user defaults: typed values in one JSON file, written atomically on every change.
// Each value keeps its kind (bool, integer, floating point, string, data, array, dictionary), because
// the settings that travel with the account must come back as the kind they left as.
// Lives on the main thread; the application is single-instance, so one process owns the file.
class Defaults final : public QObject {
    Q_OBJECT

public:
    enum class Kind { Bool, Integer, Double, String, Data, Array, Dictionary };

    explicit Defaults(QString filePath, QObject* parent = nullptr);

    // The application's own defaults, in AppPaths::configFolder().
    [[nodiscard]] static Defaults& standard();

    [[nodiscard]] bool contains(const QString& key) const { return m_values.contains(key); }
    [[nodiscard]] QStringList keys() const { return m_values.keys(); }
    [[nodiscard]] std::optional<QVariant> value(const QString& key) const;
    [[nodiscard]] std::optional<Kind> kind(const QString& key) const;

    // Typed reads; numbers convert between bool, integer and floating point as the platform's defaults do.
    [[nodiscard]] bool boolValue(const QString& key, bool fallback = false) const;
    [[nodiscard]] qint64 integer(const QString& key, qint64 fallback = 0) const;
    [[nodiscard]] double doubleValue(const QString& key, double fallback = 0.0) const;
    [[nodiscard]] QString string(const QString& key, const QString& fallback = {}) const;
    [[nodiscard]] QByteArray data(const QString& key, const QByteArray& fallback = {}) const;
    [[nodiscard]] QVariantList array(const QString& key) const;
    [[nodiscard]] QVariantMap dictionary(const QString& key) const;

    // Stores value under key; an invalid QVariant removes the key. Values of other kinds are refused.
    bool set(const QString& key, const QVariant& value);
    void remove(const QString& key);

    [[nodiscard]] static std::optional<Kind> kindOf(const QVariant& value);
    [[nodiscard]] QString filePath() const { return m_filePath; }

Q_SIGNALS:
    void changed(const QString& key);

private:
    void load();
    void save() const;

    QString m_filePath;
    // Not const: a damaged file is set aside by the first save, once.
    mutable StoredFile m_file;
    QVariantMap m_values;
};

}  // namespace corvane
