#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace corvane {

class MeetingStore;

// Quit from the menu while a note's file waits for room on the disk: the window comes up and asks,
// offering to wait (the note is saved as soon as there is room) or to quit anyway. Without such a note
// it quits at once. Main thread only.
void askBeforeQuit(QWidget* window, const MeetingStore& notes, const std::function<void()>& showWindow,
                   std::function<void()> quit);

// The question's texts for the notes waiting now (at least one).
[[nodiscard]] QString quitWhileNoteWaitsTitle(qsizetype notes);
[[nodiscard]] QString quitWhileNoteWaitsMessage(const QString& firstTitle, qsizetype notes);

}  // namespace corvane
