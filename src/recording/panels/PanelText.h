#pragma once

#include "audio/AudioDevices.h"
#include "capture/Camera.h"
#include "recording/RecordingState.h"
#include "recording/RecordingTarget.h"

#include <QList>
#include <QString>

#include <optional>

namespace corvane {

class RecordingController;

// The texts of the recording panels. Titles, names and labels that come from other programs or devices
// are plain text: every helper here shows them literally, on one line.
namespace PanelText {

// Line breaks, tabs and other control characters become spaces.
[[nodiscard]] QString oneLine(const QString& text);
// A tooltip that shows `text` literally; empty for no tooltip.
[[nodiscard]] QString tooltip(const QString& text);
// A menu item's text: no mnemonic, no shortcut column.
[[nodiscard]] QString menuItem(const QString& text);

[[nodiscard]] QString modeLabel(RecordingMode mode);
[[nodiscard]] QString modeSymbol(RecordingMode mode);
[[nodiscard]] QString modeTooltip(RecordingMode mode);

struct TargetLabel {
    QString text;
    double opacity = 0.85;
    QString tooltip;  // empty: none
};
// The toolbar's label of the chosen target, or a prompt to choose one.
[[nodiscard]] TargetLabel targetLabel(RecordingMode mode, const std::optional<RecordingTarget>& target,
                                      const QString& noScreenLabel);
// The open list's mode wins over the current one.
[[nodiscard]] RecordingMode selectedMode(std::optional<RecordingMode> listing, RecordingMode mode);

// The device menus' tooltips: the chosen device's name, else the system default's label.
[[nodiscard]] QString microphoneTooltip(const QList<AudioInputDevice>& devices, const std::optional<QString>& uid,
                                        const QString& systemDefaultLabel);
[[nodiscard]] QString cameraTooltip(const QList<Camera>& cameras, const std::optional<QString>& id,
                                    const std::optional<Camera>& defaultCamera);

[[nodiscard]] QString qualityTitle(RecordingQuality quality);
struct QualityEntry {
    QString title;
    bool enabled = true;
};
// A quality in a menu. Where it does not fit and can still be chosen, its title says what the recording
// gets (" — records at 900p"); where it cannot, the title takes `above` (" — above this screen") and the
// entry is turned off.
[[nodiscard]] QualityEntry qualityEntry(const RecordingController& controller, RecordingQuality quality,
                                        const QString& above);
[[nodiscard]] QString countdownSegment(int seconds);

}  // namespace PanelText

}  // namespace corvane
