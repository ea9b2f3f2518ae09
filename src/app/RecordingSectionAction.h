#pragma once

class QWidget;

namespace corvane {

class RecordingController;

// The Recording section's main action until its media page is there: "New recording", or "Stop
// recording" while a recording runs or is paused; it toggles the recorder.
[[nodiscard]] QWidget* recordingSectionPage(RecordingController& recording, QWidget* parent);

}  // namespace corvane
