// The notes panel keeps its place whatever its cards say: a card is centred under the pill at its own
// width and as tall as its text needs there, and the window, the pill and the panel stand where they
// stood before the card, with it and after it, whichever card and message, open or folded.
#include "NotesViewFixture.h"

#include "ui/PillControls.h"
#include "ui/SelectionControls.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

using State = LiveNoteControl::State;
using test::FakeLiveNote;
using test::NotesViewFixture;

class ThePanelKeepsItsPlace : public NotesViewFixture {
protected:
    struct Place {
        QRect window, pill, panel;
        friend bool operator==(const Place&, const Place&) = default;
    };
    [[nodiscard]] Place place() const { return {panel->geometry(), view().pill()->geometry(), view().panel()->geometry()}; }
    // As the controller does: every change of a confirmation flag resizes the window.
    void confirm(const std::function<void()>& change)
    {
        change();
        panel->refreshSize();
        QCoreApplication::processEvents();
    }
};

TEST_F(ThePanelKeepsItsPlace, BeforeWithAndAfterEachCard)
{
    struct Row {
        const char* name;
        MeetingStore::FileState file;
        std::function<void(FakeLiveNote&, bool)> flag;
    };
    const Row rows[] = {
        {"end, saved", MeetingStore::FileState::Written, [](FakeLiveNote& n, bool on) { n.setConfirmingEnd(on); }},
        {"end, waits for room", MeetingStore::FileState::WaitsForRoom,
         [](FakeLiveNote& n, bool on) { n.setConfirmingEnd(on); }},
        {"end, waits for the next save", MeetingStore::FileState::WaitsForNextSave,
         [](FakeLiveNote& n, bool on) { n.setConfirmingEnd(on); }},
        {"restart", MeetingStore::FileState::Written, [](FakeLiveNote& n, bool on) { n.setConfirmingRestart(on); }},
        {"delete", MeetingStore::FileState::WaitsForRoom, [](FakeLiveNote& n, bool on) { n.setConfirmingDelete(on); }},
    };
    note.setState(State::Recording);
    for (const bool expanded : {true, false}) {
        note.setPanelExpanded(expanded);
        panel->refreshSize();
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (expanded ? ", open" : ", folded"));
            note.setNoteFile(row.file);
            const Place before = place();
            confirm([&] { row.flag(note, true); });
            ConfirmationCard* card = view().card();
            ASSERT_NE(card, nullptr);
            const QRect drawn = card->geometry();
            EXPECT_EQ(drawn.width(), ConfirmationCard::cardWidth);
            EXPECT_EQ(drawn.center().x(), view().pill()->geometry().center().x()) << "centred under the pill";
            EXPECT_EQ(drawn.height(), card->heightForWidth(ConfirmationCard::cardWidth)) << "as tall as its text";
            EXPECT_LE(drawn.bottom(), panel->rect().bottom()) << "whole inside the window";
            const Place with = place();
            EXPECT_EQ(with.window.topLeft(), before.window.topLeft());
            EXPECT_EQ(with.pill, before.pill);
            confirm([&] { row.flag(note, false); });
            EXPECT_EQ(view().card(), nullptr);
            EXPECT_EQ(place(), before);
        }
    }
}

// The card's own text may change while it shows (the note's file is written, or not): it stays
// centred and takes the height of its new text.
TEST_F(ThePanelKeepsItsPlace, AnEndCardWhoseTextChangesStaysCentred)
{
    note.setState(State::Recording);
    confirm([&] { note.setConfirmingEnd(true); });
    const int centre = view().pill()->geometry().center().x();
    for (const MeetingStore::FileState file : {MeetingStore::FileState::WaitsForRoom, MeetingStore::FileState::Written,
                                               MeetingStore::FileState::WaitsForNextSave}) {
        SCOPED_TRACE(int(file));
        note.setNoteFile(file);
        ConfirmationCard* card = view().card();
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->message(), NotesView::endCardMessage(file));
        EXPECT_EQ(card->geometry().center().x(), centre);
        EXPECT_EQ(card->geometry().height(), card->heightForWidth(ConfirmationCard::cardWidth));
    }
}

}  // namespace
}  // namespace corvane
