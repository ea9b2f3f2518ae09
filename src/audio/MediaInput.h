#pragma once

#include <QString>

#include <memory>
#include <variant>

struct AVFormatContext;

namespace corvane {

struct MediaInputCloser {
    void operator()(AVFormatContext* context) const;
};

// A media file opened for reading, its streams already read.
using MediaInput = std::unique_ptr<AVFormatContext, MediaInputCloser>;

// Why a file did not open: the step that failed and the library's status for it. Refused: nothing
// was read, the path names no regular file (missing, a dangling link, a FIFO, a device); detail says which.
struct MediaInputFailure {
    enum class Step { Refused, Open, StreamInfo };
    Step step;
    int status;
    QString detail = {};
};

// Opens a media file from outside: a local file only, in one of `formats` (the library's container
// names, comma-separated). Playlists and concatenation lists belong in no caller's list: they name
// other files and URLs, which a media file from outside must not make us open. Only a regular file is
// opened: a FIFO would hold the library's open() forever, a device would never end.
[[nodiscard]] std::variant<MediaInput, MediaInputFailure> openMediaInput(const QString& path, const char* formats);

}  // namespace corvane
