#pragma once

#include "capture/MediaRecording.h"

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace corvane {

// What the next recording captures: a display, a window or an area of a display.
struct RecordingTarget {
    QString id;        // "d<display>", "w<window>" or "area"; unique among the rows of a list
    RecordingSource source;
    QString label;     // shown for the target on the toolbar
    // Areas only: the area in global points (Qt's top-left space), where its outline is drawn.
    std::optional<QRectF> outline;
    // The pixels of the screen the target lies on; none when that screen is unknown.
    std::optional<QSizeF> screenPixels;

    friend bool operator==(const RecordingTarget&, const RecordingTarget&) = default;
};

// One row of the toolbar's target list.
struct TargetOption {
    QString title;
    QString subtitle;
    QImage icon;       // the window's application icon; null for screens and when none is known
    QString symbol;    // "display" or "macwindow"
    RecordingTarget target;

    [[nodiscard]] const QString& id() const { return target.id; }
    friend bool operator==(const TargetOption&, const TargetOption&) = default;
};

}  // namespace corvane
