#pragma once

#include "platform/AudioSystem.h"

#include <QObject>

#include <optional>

namespace corvane {

class Defaults;

// Mutes the default output while the user dictates, when the preference asks for it, and unmutes it when
// listening ends, touching only an output that it muted itself (one the user muted stays muted). The
// application's orderly quit also ends it, so a dictation never leaves the output muted. Main thread.
class MediaDuringDictation final : public QObject {
    Q_OBJECT

public:
    MediaDuringDictation(AudioSystem& system, Defaults& defaults, QObject* parent = nullptr);
    ~MediaDuringDictation() override;

    void begin();
    void end();

    [[nodiscard]] const std::optional<std::uint32_t>& mutedDevice() const { return m_mutedDevice; }

private:
    AudioSystem& m_system;
    Defaults& m_defaults;
    std::optional<std::uint32_t> m_mutedDevice;
    std::uint64_t m_generation = 0;  // which begin() a late answer belongs to
};

}  // namespace corvane
