#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace corvane {

// What a new version of a media item may be uploaded from.
enum class UploadKind {
    Recording,   // movies and audio
    Screenshot,  // PNG and JPEG images
};

// Asks the user for a file of that kind in a modal open dialog with the prompt "Upload"; none when
// cancelled.
[[nodiscard]] std::optional<QString> chooseUpload(UploadKind kind, QWidget* parent = nullptr);

}  // namespace corvane
