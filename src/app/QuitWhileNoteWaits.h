#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace corvane {

class MeetingStore;

// Quit (the tray menu's item, Ctrl+Q) while a note's file waits for room on the disk: the window comes up
// and asks, in front of the floating windows until it is answered, offering to wait (the note is saved
// as soon as there is room) or to quit anyway. Without such a note it quits at once. Main thread only.
// `losesNothing` names the notes that a quit now loses nothing of (the running note when the notetaker
// keeps no note of it): they are not asked about.
void askBeforeQuit(QWidget* window, const MeetingStore& notes, const std::function<void()>& showWindow,
                   std::function<void()> quit, const std::function<bool(const QString& id)>& losesNothing = {});

// The question's texts for the notes waiting now (at least one).
[[nodiscard]] QString quitWhileNoteWaitsTitle(qsizetype notes);
[[nodiscard]] QString quitWhileNoteWaitsMessage(const QString& firstTitle, qsizetype notes);

}  // namespace corvane
