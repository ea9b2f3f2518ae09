#pragma once

#include "storage/ObjectStore.h"

#include <QString>

#include <memory>
#include <optional>

namespace corvane::localbackend {

// A recording sent through a request page, made what the owner's own recordings are before it is
// kept: a browser's recorder writes WebM without its length (players show no total, nothing can
// measure it), so WebM is rewritten as MP4, its streams copied where MP4 takes them and encoded to
// H.264 and AAC where it does not; and the length and sound of every recording are read for its
// record. The ffmpeg and ffprobe programs do the work, each told the container it reads, so a file
// is never taken for a playlist or anything else that reaches past itself.
class ReceivedRecording {
public:
    struct Facts {
        double seconds = 0;
        bool hasAudio = false;
    };

    struct Prepared {
        std::unique_ptr<ObjectStore::Upload> converted;  // the MP4 to keep instead of what was sent
        QString extension;                               // of the file kept
        std::optional<Facts> facts;                      // none when the kept file could not be read
    };

    // What to keep of `sent`, a recording whose content showed `extension`. A WebM that cannot be
    // rewritten is kept as it came: nothing the sender sent is lost. `workFolder` holds the
    // temporary files, each removed before this returns.
    [[nodiscard]] static Prepared prepare(ObjectStore& objects, const ObjectStore::Upload& sent,
                                          const QString& extension, const QString& workFolder);

    // The length and sound of the file at `path`, read as `extension` says it is.
    [[nodiscard]] static std::optional<Facts> probe(const QString& path, const QString& extension);
    // Rewrites the WebM at `source` as the MP4 `destination`: streams copied when MP4 takes them,
    // encoded otherwise. False, with no file left at `destination`, when neither works.
    [[nodiscard]] static bool toMp4(const QString& source, const QString& destination);
};

}  // namespace corvane::localbackend
