#pragma once

#include "capture/MediaToolkit.h"
#include "foundation/Result.h"

#include <QString>
#include <QStringList>

namespace corvane {

// Turns the part files of a recording with pauses into the one saved movie. A single part is moved
// into place; several are laid end to end without re-encoding: the n-th track of each media type in
// every part goes onto one track of the movie, and each part starts where the previous one's
// container duration ended. The destination must not exist; it is never replaced, and a failed join
// leaves no destination behind. The parts are only touched by the single-part move.
class RecordingPartJoiner {
public:
    RecordingPartJoiner() = delete;

    // No part fails with "displayNotFound" as its service code. gate: tests fail writes.
    [[nodiscard]] static Result<Done> join(const QStringList& parts, const QString& destination,
                                           const media::OutputFile::WriteGate& gate = {});
};

}  // namespace corvane
