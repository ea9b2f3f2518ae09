#pragma once

#include "foundation/JSONValue.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <cstdint>
#include <optional>

namespace corvane {

class Clock;
class Defaults;
class SettingsRemote;

// Keeps the preferences that travel with the account in step with the user's one "user_settings" row:
// a pull applies a newer remote row to the user defaults, and a local change pushes the whole set two
// seconds after the last change. It knows nothing of what a preference means; the owners of the keys
// re-read them on preferencesChangedRemotely. Lives on the GUI thread; every call comes there.
class SettingsSync final : public QObject {
    Q_OBJECT

public:
    using Settings = JSONValue::Object;

    static constexpr std::chrono::seconds pushDelay{2};
    // The "updated_at" of the row last pulled or pushed, exactly as the service sent it. Stays local.
    static inline const QString versionKey = QStringLiteral("sync.settingsVersion");

    SettingsSync(SettingsRemote& remote, Defaults& defaults, Clock& clock, QObject* parent = nullptr);
    ~SettingsSync() override;

    // Over the backend client and the standard user defaults; built on the GUI thread's first call.
    [[nodiscard]] static SettingsSync& shared();

    // The synchronised keys: one per shortcut action in the actions' order, then the fixed ones.
    [[nodiscard]] static const QStringList& keys();

    // Runs once per process, when the sync engine starts for a signed-in user: pulls, creates the row
    // from this computer's settings when the account has none, then follows local changes.
    [[nodiscard]] QCoro::Task<> start();
    // Brings a newer remote row into the user defaults. Never fails: failures are logged and the next
    // refresh tries again.
    [[nodiscard]] QCoro::Task<> pull();

    // The JSON form of one stored preference, or null for a value that does not travel.
    [[nodiscard]] static JSONValue jsonValue(const QVariant& stored);
    // The value to store for one remote JSON value, or nothing when the key must be removed.
    [[nodiscard]] static std::optional<QVariant> storedValue(const JSONValue& json);

    // The settings object of the local preferences.
    [[nodiscard]] Settings snapshot() const;
    // The synchronised settings as they stood when last pulled or pushed, in the form snapshot() gives.
    [[nodiscard]] const std::optional<Settings>& lastSynced() const { return m_lastSynced; }
    [[nodiscard]] bool isPushPending() const { return m_pushTask.has_value(); }

Q_SIGNALS:
    // A remote row was written into the user defaults; the owners of the keys re-read them.
    void preferencesChangedRemotely();

private:
    enum class PullOutcome { Failed, NoRow, Row };

    QCoro::Task<PullOutcome> pullRow();
    // True when the row now holds the pushed settings.
    QCoro::Task<bool> push();
    void localChanged();
    void apply(const Settings& settings);
    // Takes what this version does not know of a row read from the service, to carry it on.
    void carry(const Settings& row);
    void runPush(std::uint64_t task);
    void storeVersion(const std::optional<QString>& version);
    [[nodiscard]] std::optional<QString> storedVersion() const;

    SettingsRemote& m_remote;
    Defaults& m_defaults;
    Clock& m_clock;
    bool m_started = false;
    bool m_applying = false;
    bool m_creatingRow = false;
    // The pending debounced push: its number, and its timer until the timer fires.
    std::optional<std::uint64_t> m_pushTask;
    std::optional<std::uint64_t> m_pushTimer;
    std::uint64_t m_nextPushTask = 1;
    std::optional<Settings> m_lastSynced;
    // Keys of the account's row that this version does not know: every push carries them unchanged.
    Settings m_carried;
};

}  // namespace corvane
