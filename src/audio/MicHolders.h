#pragma once

#include "foundation/Clock.h"
#include "platform/AudioSystem.h"

#include <QHash>
#include <QObject>

#include <functional>
#include <optional>

namespace corvane {

// One other program that records from an input device.
struct MicHolder {
    std::int32_t pid = 0;
    QString bundleID;  // the program's lower-cased id (binary, desktop or sandbox id, or name); may be empty
    QString name;      // display name, found once when the program is first seen
    friend bool operator==(const MicHolder&, const MicHolder&) = default;
};

// Tells which other programs record from an input device, reporting each once when it starts and once
// when it stops. Refreshed on every change the sound server reports and once a second. The application's
// own process is never reported. Lives on the main thread for the life of the process.
class MicHolders final : public QObject {
    Q_OBJECT

public:
    explicit MicHolders(AudioSystem& system, Clock& clock = Clock::system(), QObject* parent = nullptr);

    std::function<void(const MicHolder&)> onOpen;   // set before start()
    std::function<void(const MicHolder&)> onClose;

    void start();
    [[nodiscard]] const QHash<std::int32_t, MicHolder>& holders() const { return m_holders; }

    // The .desktop name of the program's executable, else the name it gave the sound server, else the
    // executable's file name.
    [[nodiscard]] static QString name(std::int32_t pid, const QString& announcedName);

    static constexpr std::chrono::seconds pollInterval{1};

private:
    void refreshHolders();
    void schedulePoll();

    AudioSystem& m_system;
    Clock& m_clock;
    QHash<std::int32_t, MicHolder> m_holders;
    bool m_started = false;
};

}  // namespace corvane
