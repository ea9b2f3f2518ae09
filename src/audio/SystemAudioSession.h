#pragma once

#include "audio/SystemAudioCapture.h"
#include "platform/Permissions.h"

#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

namespace corvane {

// The one application-wide owner of a system-audio capture, as observable state for the interface and
// the notetaker: whether it captures, the level, whether sound was heard, the permission, the last
// error as a sentence, the files written and the format. Each property signals only a real change.
// Main thread; onAudio runs on the capture queue.
class SystemAudioSession final : public QObject {
    Q_OBJECT

public:
    using AudioCallback = std::function<void(const AudioBuffer& buffer, std::uint64_t capturedAt)>;

    SystemAudioSession(AudioSystem& system, Permissions& permissions, Clock& clock = Clock::system(),
                       QObject* parent = nullptr);
    ~SystemAudioSession() override;

    [[nodiscard]] bool isCapturing() const { return m_isCapturing; }
    [[nodiscard]] float level() const { return m_level; }
    [[nodiscard]] bool heardAudio() const { return m_heardAudio; }
    [[nodiscard]] SystemAudioPermission permission() const { return m_permission; }
    [[nodiscard]] const std::optional<QString>& error() const { return m_error; }
    [[nodiscard]] const QStringList& recordings() const { return m_recordings; }
    [[nodiscard]] const std::optional<QString>& formatDescription() const { return m_formatDescription; }

    // Returns at once; ignored while capturing or starting. Without onAudio the capture goes to a new
    // file in the private temporary folder.
    void start(std::optional<SystemAudioCapture::AppFilter> onlyApp, AudioCallback onAudio);
    void stop();
    void refreshPermission();
    // How long the server may gather audio between reads, for openings from now on; zero: its default.
    void setReadInterval(std::chrono::milliseconds interval) { m_capture.readInterval = interval; }

    // A new, exclusively created file: "corvane-system-audio-<yyyyMMdd-HHmmss>.wav" in the private
    // temporary folder, with "_2", "_3", … before the extension when that name is taken.
    [[nodiscard]] static Result<QString> newRecordingPath(const QDateTime& now);

    static constexpr float heardLevel = 0.05f;

Q_SIGNALS:
    void isCapturingChanged(bool capturing);
    void levelChanged(float level);
    void heardAudioChanged(bool heard);
    void permissionChanged(corvane::SystemAudioPermission permission);
    void errorChanged(const std::optional<QString>& error);
    void recordingsChanged(const QStringList& recordings);
    void formatDescriptionChanged(const std::optional<QString>& description);

private:
    struct StartTask {
        bool cancelled = false;
    };

    QCoro::Task<> run(std::shared_ptr<StartTask> task, bool writesFile);
    void setCapturing(bool value);
    void setLevel(float value);
    void setHeardAudio(bool value);
    void setPermission(SystemAudioPermission value);
    void setError(std::optional<QString> value);
    void setRecordings(QStringList value);
    void setFormatDescription(std::optional<QString> value);

    Permissions& m_permissions;
    Clock& m_clock;
    SystemAudioCapture m_capture;
    std::shared_ptr<StartTask> m_startTask;
    bool m_isCapturing = false;
    float m_level = 0;
    bool m_heardAudio = false;
    SystemAudioPermission m_permission;
    std::optional<QString> m_error;
    QStringList m_recordings;
    std::optional<QString> m_formatDescription;
    bool m_errorFromRebuilds = false;
};

}  // namespace corvane
