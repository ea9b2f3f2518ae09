#pragma once

#include "stores/ClipPlayer.h"

#include <memory>

class QAudioSink;
class QFile;

namespace corvane {

// Plays clips on the default output through Qt Multimedia's audio sink, which talks to the sound
// server directly. Clips are always our own 16 kHz mono 16-bit WAV files, so no decoder is needed;
// the media-player backends are avoided on purpose, as the GStreamer one crashes where its plugins
// are missing. The sink is made per playback, so a store that never plays opens no audio stream.
class QtClipPlayer final : public ClipPlayer {
    Q_OBJECT

public:
    explicit QtClipPlayer(QObject* parent = nullptr);
    ~QtClipPlayer() override;

    [[nodiscard]] bool play(const QString& path) override;
    void stop() override;

private:
    void finish();

    std::unique_ptr<QFile> m_clip;
    QAudioSink* m_sink = nullptr;
    bool m_isActive = false;  // a playback is under way; stop() clears it so its end stays silent
};

}  // namespace corvane
