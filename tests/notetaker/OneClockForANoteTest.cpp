// A note has one time: the pill and the footer's status show what the note recorded, paused spans
// left out, whatever the sources delivered. The controller's clock is driven by hand; the panel's own
// once-a-second tick is waited for.
#include "NotetakerHarness.h"

#include "notetaker/panels/NoteSources.h"
#include "notetaker/panels/NotesPanel.h"
#include "notetaker/panels/NotesView.h"
#include "ui/BasicViews.h"
#include "ui/Motion.h"
#include "ui/PillControls.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

class OneClockForANote : public ::testing::Test {
protected:
    OneClockForANote()
    {
        Motion::setEnabled(false);
        h.controller->setNotesPanelFactory(NotesPanel::factory(h.defaults));
    }
    ~OneClockForANote() override { Motion::setEnabled(true); }

    [[nodiscard]] NotesView& view() const
    {
        return *static_cast<NotesPanel*>(h.controller->existingNotesPanel())->view();
    }
    // What a capture that falls behind hands over: a little less than the time that passed.
    void recordFor(double at, std::chrono::milliseconds passes)
    {
        const double seconds = double(passes.count()) / 1000;
        h.feed(*h.capture.micTrack, at, seconds - 0.3);
        h.feed(*h.capture.systemTrack, at, seconds - 0.5);
        h.clock.advance(passes);
    }
    // The pill's text once its tick showed `text` (or the deadline passed); the footer's clock as it
    // stands then.
    [[nodiscard]] std::string pillOnceItShows(const QString& text) const
    {
        (void)QTest::qWaitFor([&] { return view().timer()->text() == text; }, 20000);
        return view().timer()->text().toStdString();
    }
    [[nodiscard]] std::string footerClock() const
    {
        RecordingStatus* status = view().status();
        return status->isVisibleTo(&view()) ? status->clock()->text().toStdString() : "(hidden)";
    }

    NotetakerHarness h{{.countingTracks = true}};
};

TEST_F(OneClockForANote, PausedAndResumedTheBarAndThePanelShowTheRecordedTime)
{
    h.controller->startOrShow();
    h.markNoteStart();
    ASSERT_TRUE(h.capture.micTrack && h.capture.systemTrack);

    recordFor(0, 5s);
    EXPECT_EQ(pillOnceItShows(u"0:05"_s), "0:05");
    EXPECT_EQ(footerClock(), "0:05");

    h.controller->pause(u"Pause"_s);
    h.clock.advance(10s);
    h.controller->resume();
    recordFor(15, 5s);
    EXPECT_EQ(pillOnceItShows(u"0:10"_s), "0:10");
    EXPECT_EQ(footerClock(), "0:10") << "the panel counted the pause, or lost the recorded time";

    // And the note keeps the same time.
    const QString id = h.currentId();
    h.controller->endNote();
    EXPECT_DOUBLE_EQ(h.store->record(id)->duration, 10.0);
}

}  // namespace
}  // namespace corvane
