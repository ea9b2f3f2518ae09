#pragma once

#include "library/MediaRecord.h"

#include <QString>

#include <optional>

namespace corvane {

// Where a media library keeps its files, and the checks that keep names from outside inside them.
class MediaPaths {
public:
    MediaPaths() = delete;

    // "screenshots.json" or "recordings.json".
    [[nodiscard]] static QString indexFileName(MediaKind kind);
    // The index in the data folder.
    [[nodiscard]] static QString indexPath(MediaKind kind);
    // "Screenshots" or "Recordings" in the data folder: captures go here when the user keeps no folder.
    [[nodiscard]] static QString fallbackFolder(MediaKind kind);
    // "screenshot" or "recording" in the sync engine's cache folder.
    [[nodiscard]] static QString cacheFolder(MediaKind kind);
    // "Thumbnails" in the data folder.
    [[nodiscard]] static QString thumbnailFolder();

    // True when path is folder or lies below it, compared component by component after "." and ".."
    // are resolved, so "Screenshots old" is not inside "Screenshots".
    [[nodiscard]] static bool isInside(const QString& path, const QString& folder);
    // The last component of a name from outside when it is a safe file name, else nullopt.
    [[nodiscard]] static std::optional<QString> safeLastComponent(const QString& name);
};

}  // namespace corvane
