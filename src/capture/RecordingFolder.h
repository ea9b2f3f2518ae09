#pragma once

#include "foundation/Result.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace corvane {

// The private working folder of one recording: "Corvane-recording-<UUID>" under the cache folder, mode
// 0700, where the recorders write their parts and tracks until stop saves them. A stop that cannot
// save leaves it in place, with every part and track still playable, and says so in the log.
class RecordingFolder {
public:
    RecordingFolder() = delete;

    // A new folder's path; nothing is created.
    [[nodiscard]] static QString newPath();
    // Creates it (the cache folder on the way), private to the user.
    [[nodiscard]] static Result<Done> create(const QString& path);
    // Whether a folder holds a part or track that plays (a movie with a packet, a WAV with a frame).
    [[nodiscard]] static bool holdsMedia(const QString& path);
    // The working folders that runs before startedAt left behind: each is logged with its size, those
    // holding no media are removed, the others (a stop that failed) stay. Returns the ones kept.
    // Blocking: reads the files; run it off the main thread.
    static QStringList cleanUpLeftovers(const QDateTime& startedAt);
};

}  // namespace corvane
