#pragma once

#include "stores/ClipPlayer.h"

class QAudioOutput;
class QMediaPlayer;

namespace corvane {

// Plays clips on the default output through Qt Multimedia. The media player is made on the first
// playback, so a store that never plays costs no audio backend at start-up.
class QtClipPlayer final : public ClipPlayer {
    Q_OBJECT

public:
    explicit QtClipPlayer(QObject* parent = nullptr);
    ~QtClipPlayer() override;

    [[nodiscard]] bool play(const QString& path) override;
    void stop() override;

private:
    void finish();

    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_output = nullptr;
    bool m_isActive = false;  // a playback is under way; stop() clears it so its end stays silent
};

}  // namespace corvane
