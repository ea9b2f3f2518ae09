#pragma once

#include "stores/ClipPlayer.h"

#include <QFileInfo>
#include <QStringList>

namespace corvane::test {

// Plays nothing: records which clips were started and lets the test end a playback.
class FakeClipPlayer final : public ClipPlayer {
public:
    bool opens = true;  // false: every clip fails to open
    QStringList played;
    int stops = 0;

    [[nodiscard]] bool play(const QString& path) override
    {
        if (!opens || !QFileInfo(path).isFile())
            return false;
        played.append(path);
        return true;
    }
    void stop() override { ++stops; }

    void reachEnd() { Q_EMIT finished(); }
};

}  // namespace corvane::test
