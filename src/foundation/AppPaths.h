#pragma once

#include <QString>

namespace corvane {

// Where the application keeps its files. Tests point every folder below one temporary root.
class AppPaths {
public:
    // "Corvane" under the XDG data folder: the stores' JSON and audio, sync.json, traces.jsonl, Cloud/.
    [[nodiscard]] static QString dataFolder();
    // Regenerable files (thumbnails, downloads in flight).
    [[nodiscard]] static QString cacheFolder();
    // The user defaults file lives here.
    [[nodiscard]] static QString configFolder();
    // Files in progress (recordings, audio); private to the user (mode 0700), never a shared /tmp name.
    [[nodiscard]] static QString temporaryFolder();

    // A folder below the data folder, created when missing.
    [[nodiscard]] static QString dataSubfolder(const QString& name);

    // Text for people: each path in it under the home folder written from ~, as a shell and the README
    // name it (~/.local/share/Corvane/local-backend/ports.unreadable). The log keeps whole paths.
    [[nodiscard]] static QString shownPaths(const QString& text, const QString& home = homeFolder());
    [[nodiscard]] static QString homeFolder();

    // Every folder above moves below root (empty restores the real locations).
    static void setRootOverride(const QString& root);
};

}  // namespace corvane
