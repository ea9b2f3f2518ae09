// The confirmation cards over the notes panel: ending, restarting or deleting the note.
#include "notetaker/panels/NotesView.h"

#include "ui/SelectionControls.h"

using namespace Qt::StringLiterals;

namespace corvane {

// Written leaves the switch for the "saved" message at the end. There's no default case, so a
// state added later would also end up there and promise a saved note unless it gets a case of its
// own.
QString NotesView::endCardMessage(MeetingStore::FileState file)
{
    switch (file) {
    case MeetingStore::FileState::Written: break;
    case MeetingStore::FileState::WaitsForRoom:
        return u"Recording stops, but the note isn't saved yet: there's no room left on the disk. It's saved to "
               u"your meetings as soon as there's room; keep Corvane open until then."_s;
    case MeetingStore::FileState::WaitsForNextSave:
        return u"Recording stops, but the note isn't saved yet: it couldn't be written to the disk. It's tried "
               u"again on its own, and with each later change to it; keep Corvane open until then."_s;
    }
    return u"Recording stops and the note is saved to your meetings."_s;
}

// A note that keeps nothing gets its own message whatever its file's state. refreshCard builds the
// card with this text and refreshEndCard compares against it, so both must go on using the same
// function.
QString NotesView::endCardMessage(const LiveNoteControl& control)
{
    return control.keepsNothing() ? endKeepsNothingMessage : endCardMessage(control.noteFile());
}

void NotesView::refreshEndCard()
{
    // Rebuilt only when what it says changes: it follows the note's file and what the note holds.
    if (m_control && m_control->confirmingEnd() && (!m_card || m_card->message() != endCardMessage(*m_control)))
        refreshCard();
}

// Replaces the card with one that fits the control's flags, or with none. At most one is made:
// ending comes before restarting, and restarting before deleting, if several flags are set.
void NotesView::refreshCard()
{
    if (!m_control)
        return;
    // Nulled at once, so that relayout and shape find no card when no flag is set.
    delete m_card;
    m_card = nullptr;
    // The callbacks hold this guarded pointer by value: it turns null when the control is
    // destroyed, and a late click then does nothing.
    QPointer<LiveNoteControl> control = m_control;
    if (control->confirmingEnd()) {
        m_card = new ConfirmationCard(
            u"End this note?"_s, endCardMessage(*control), u"End note"_s, false,
            [control] {
                if (control)
                    control->setConfirmingEnd(false);
            },
            [control] {
                if (control)
                    control->endNote();
            },
            this);
    } else if (control->confirmingRestart()) {
        m_card = new ConfirmationCard(
            u"Restart this note?"_s,
            u"What's recorded and written so far is deleted, and a new note starts right away."_s, u"Restart"_s, true,
            [control] {
                if (control)
                    control->setConfirmingRestart(false);
            },
            [control] {
                if (control)
                    control->restart();
            },
            this);
    } else if (control->confirmingDelete()) {
        m_card = new ConfirmationCard(
            u"Delete this note?"_s,
            u"Recording stops and the note is deleted with its audio. This can't be undone."_s, u"Delete"_s, true,
            [control] {
                if (control)
                    control->setConfirmingDelete(false);
            },
            [control] {
                if (control)
                    control->deleteNote();
            },
            this);
    }
    // A child made after its parent is on screen stays hidden until it's shown.
    if (m_card) {
        m_card->setObjectName(u"card"_s);
        m_card->show();
        m_card->raise();
    }
    // Runs without a card too, so that a removed card also leaves the window's shape.
    relayout();
}

}  // namespace corvane
