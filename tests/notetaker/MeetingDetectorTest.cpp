/*
 * Feeds a MeetingDetector with lists of programs that hold the microphone and checks what it
 * reports. hold() sets the list; a call application or an unrelated program is judged before it
 * returns, while a browser needs a read of its tabs and, if that shows no call, a second read
 * after a delay. The reads need the real event loop and the delay needs the manual clock, so
 * browser tests first wait, then advance the clock, then wait again. The outcome shows up in
 * started and ended, filled by the callbacks, and in the detector's events, newest first.
 */
#include "notetaker/MeetingDetector.h"
#include "support/FakeAudioSystem.h"
#include "support/FakeBrowserTabs.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

using Event = MeetingDetector::Event;
using Page = BrowserTabs::Page;

// Pids that no process of this machine is likely to have, so names come from the sound server's report.
constexpr std::int32_t zoomPid = 4'190'001;
constexpr std::int32_t browserPid = 4'190'002;
constexpr std::int32_t otherPid = 4'190'003;

// The pid also fills the first field, so recorders made for different pids differ there too. The
// cast keeps the value because the pids used here are positive.
AudioSystem::Recorder recorder(std::int32_t pid, const QString& key, const QString& name)
{
    return {static_cast<std::uint32_t>(pid), 1, pid, key, name};
}

class MeetingDetectorTest : public ::testing::Test {
protected:
    MeetingDetectorTest()
    {
        // Both callbacks are in place before start(), so nothing reported from then on can be
        // missed.
        detector.onStarted = [this](const MeetingDetector::Meeting& meeting) { started << meeting; };
        detector.onEnded = [this](const MeetingDetector::Meeting& meeting) { ended << meeting; };
        detector.start();
    }

    // Replaces the whole list rather than adding to it: a program left out has closed its
    // microphone, and hold({}) closes them all.
    void hold(const QList<AudioSystem::Recorder>& recorders) { system.setRecorders(recorders); }
    // The browser's read runs on a pool thread and its result comes back through the event loop; the check
    // then sleeps before its retry: a timer beside the holder watcher's own poll.
    bool waitForRetry()
    {
        return QTest::qWaitFor([&] { return clock.pendingTimers() == 2; }, 10000);
    }
    bool waitForEvents(qsizetype count)
    {
        // Waiting runs the event loop, without which a tab read's result would never arrive. The
        // count is of all events so far, so a test that already has some must ask for more than it
        // has.
        return QTest::qWaitFor([&] { return detector.events().size() >= count; }, 10000);
    }

    QList<MeetingDetector::Meeting> started;
    QList<MeetingDetector::Meeting> ended;
    std::shared_ptr<test::FakeBrowserTabs> tabs = std::make_shared<test::FakeBrowserTabs>();
    test::FakeAudioSystem system;
    ManualClock clock;
    // Declared last, so it is destroyed first: the fakes, the clock and the lists its callbacks
    // append to all outlive it.
    MeetingDetector detector{system, tabs, clock};
};

TEST_F(MeetingDetectorTest, CallApplicationStartsAtOnceAndItsCloseEndsWithTheDuration)
{
    hold({recorder(zoomPid, u"zoom"_s, u"Zoom Workplace"_s)});
    // Checked with no event loop in between: a known call application needs no tab read, so the
    // meeting has to be there when hold() returns.
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started[0].service, u"Zoom"_s);
    EXPECT_EQ(started[0].app, u"Zoom Workplace"_s);
    EXPECT_EQ(started[0].audio, (SystemAudioCapture::AppFilter{u"zoom"_s, zoomPid}));
    EXPECT_EQ(detector.events().first().kind, Event::Kind::Started);
    EXPECT_EQ(detector.events().first().text, u"Reunião começou: Zoom no Zoom Workplace"_s);
    EXPECT_EQ(detector.events().first().detail, u"zoom"_s);
    EXPECT_TRUE(detector.active().contains(zoomPid));

    // 65.4 seconds are 1 minute and 5.4 seconds; the text below drops the fraction and reads 1m5s.
    clock.advance(65400ms);
    hold({});
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended[0], started[0]);
    EXPECT_EQ(detector.events().first().kind, Event::Kind::Ended);
    EXPECT_EQ(detector.events().first().text, u"Reunião terminou: Zoom no Zoom Workplace"_s);
    EXPECT_EQ(detector.events().first().detail, u"durou 1m5s"_s);
    EXPECT_TRUE(detector.active().isEmpty());
}

TEST_F(MeetingDetectorTest, DurationTextCutsMinutesAndSeconds)
{
    // Fractions are cut, not rounded: 59.9 stays 0m59s. Minutes run on past the hour: 3725 = 62 ×
    // 60 + 5 gives 62m5s.
    EXPECT_EQ(MeetingDetector::durationText(65.4), u"durou 1m5s"_s);
    EXPECT_EQ(MeetingDetector::durationText(59.9), u"durou 0m59s"_s);
    EXPECT_EQ(MeetingDetector::durationText(3725), u"durou 62m5s"_s);
}

TEST_F(MeetingDetectorTest, OtherProgramsAreIgnoredAndTheirCloseSaysNothing)
{
    hold({recorder(otherPid, u"parecord"_s, u"Recorder"_s)});
    ASSERT_EQ(detector.events().size(), 1);
    EXPECT_EQ(detector.events().first().kind, Event::Kind::Ignored);
    EXPECT_EQ(detector.events().first().text, u"Recorder abriu o mic, mas não é app de call"_s);
    EXPECT_EQ(detector.events().first().detail, u"parecord"_s);
    // Closing a program that was ignored adds no event, so the count stays at the one from its
    // opening.
    hold({});
    EXPECT_EQ(detector.events().size(), 1);
    EXPECT_TRUE(started.isEmpty());
    EXPECT_TRUE(ended.isEmpty());
}

TEST_F(MeetingDetectorTest, BrowserCallFoundOnTheRetry)
{
    // One list of pages per read. The first holds no call, which forces the retry; the second adds
    // the Meet page.
    tabs->setAnswers({{Page{u"Inbox"_s, std::nullopt}},
                      {Page{u"Inbox"_s, std::nullopt}, Page{u"Call"_s, QUrl(u"https://meet.google.com/abc-defg-hij"_s)}}});
    hold({recorder(browserPid, u"chromium"_s, u"Chromium"_s)});
    ASSERT_TRUE(waitForRetry());
    EXPECT_EQ(tabs->reads(), 1);
    EXPECT_TRUE(started.isEmpty());
    // Makes the retry due. Its read again ends on a pool thread, so the event is waited for and
    // not checked at once.
    clock.advance(2s);
    ASSERT_TRUE(waitForEvents(1));
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started[0].service, u"Google Meet"_s);
    EXPECT_EQ(started[0].app, u"Chromium"_s);
    EXPECT_EQ(started[0].audio, (SystemAudioCapture::AppFilter{u"chromium"_s, browserPid}));
    // The detail joins the page's title with its host; the path of the address is left out.
    EXPECT_EQ(detector.events().first().detail, u"aba: Call (meet.google.com)"_s);
}

// Window titles with the addresses their address bars showed: the host rules decide before any title.
TEST_F(MeetingDetectorTest, PageAddressesLetTheHostRulesFire)
{
    // In the first row a Zoom title comes first in the list, yet the Meet address behind it wins.
    // In the second the host itself becomes the service name. In the third xmeet.google.com merely
    // ends like meet.google.com and must not match, so the title of the other page decides.
    const struct {
        QList<Page> pages;
        QString service;
        QString detail;
    } cases[] = {
        {{Page{u"Zoom Meeting - Chromium"_s, std::nullopt},
          Page{u"Weekly sync - Chromium"_s, QUrl(u"https://meet.google.com/abc-defg-hij"_s)}},
         u"Google Meet"_s, u"aba: Weekly sync - Chromium (meet.google.com)"_s},
        {{Page{u"Standup - Chromium"_s, QUrl(u"https://video.example.com/room/7"_s)}},
         u"video.example.com"_s, u"aba: Standup - Chromium (video.example.com)"_s},
        {{Page{u"Inbox - Chromium"_s, QUrl(u"https://xmeet.google.com/abc"_s)}, Page{u"Huddle in general"_s, std::nullopt}},
         u"Slack"_s, u"aba: Huddle in general"_s},
    };
    for (const auto& [pages, service, detail] : cases) {
        // A meeting left from the row before would satisfy the wait below at once.
        started.clear();
        tabs->setAnswers({pages});
        hold({recorder(browserPid, u"chromium"_s, u"Chromium"_s)});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !started.isEmpty(); }, 10000)) << service.toStdString();
        EXPECT_EQ(started[0].service, service);
        EXPECT_EQ(started[0].app, u"Chromium"_s);
        EXPECT_EQ(detector.events().first().detail, detail);
        // Ends this row's meeting, so the same pid counts as a new opening in the next row.
        hold({});
    }
}

TEST_F(MeetingDetectorTest, BrowserClosedDuringTheWaitGivesNothing)
{
    // The second answer would pass for a call. If the retry still ran after the browser closed, a
    // meeting would start and the checks below would fail.
    tabs->setAnswers({{Page{u"Inbox"_s, std::nullopt}}, {Page{u"Meet \u2013 abc-defg-hij"_s, std::nullopt}}});
    hold({recorder(browserPid, u"firefox"_s, u"Firefox"_s)});
    ASSERT_TRUE(waitForRetry());
    hold({});
    clock.advance(5s);
    // Time on the real clock, so that a read wrongly begun by the advance could deliver its result
    // before the checks that nothing happened.
    QTest::qWait(50);
    EXPECT_EQ(tabs->reads(), 1);
    EXPECT_TRUE(detector.events().isEmpty());
    EXPECT_TRUE(started.isEmpty());
    EXPECT_TRUE(ended.isEmpty());
}

TEST_F(MeetingDetectorTest, BrowserWithoutACallListsAtMostTwelvePagesOrSaysWhyNoneWereRead)
{
    // Fourteen pages are two more than the detail lists. The second has an address, which shows
    // that the host is added to a page that has one and left out for the others.
    QList<Page> many;
    for (int index = 1; index <= 14; ++index)
        many << Page{u"Tab %1"_s.arg(index), std::nullopt};
    many[1].url = QUrl(u"https://example.org/x"_s);
    tabs->setAnswers({many});
    hold({recorder(browserPid, u"chrome"_s, u"Google Chrome"_s)});
    ASSERT_TRUE(waitForRetry());
    clock.advance(2s);
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(detector.events().first().kind, Event::Kind::Ignored);
    EXPECT_EQ(detector.events().first().text, u"Chrome abriu o mic, mas nenhuma aba parece call"_s);
    QStringList listed;
    for (int index = 1; index <= 12; ++index)
        listed << (index == 2 ? u"Tab 2 (example.org)"_s : u"Tab %1"_s.arg(index));
    EXPECT_EQ(detector.events().first().detail, u"abas: "_s + listed.join(u" · "_s));

    const struct {
        bool trusted;
        QString detail;
    } cases[] = {{true, u"nenhuma aba lida"_s}, {false, u"sem Accessibility, não deu pra ler as abas"_s}};
    for (const auto& [trusted, detail] : cases) {
        // Releases the microphone first; otherwise the same browser would still be holding it and
        // no new check would begin.
        hold({});
        tabs->setAnswers({});
        tabs->setTrusted(trusted);
        // Events pile up over the rows, so the wait is for one more than there were before.
        const qsizetype before = detector.events().size();
        hold({recorder(browserPid, u"chrome"_s, u"Google Chrome"_s)});
        ASSERT_TRUE(waitForRetry());
        clock.advance(2s);
        ASSERT_TRUE(waitForEvents(before + 1));
        EXPECT_EQ(detector.events().first().detail, detail);
    }
    EXPECT_TRUE(started.isEmpty());
}

TEST_F(MeetingDetectorTest, KeepsTheNewestFiftyEvents)
{
    // Each round adds one ignored event and its close adds none: 51 events for 50 places. The
    // event of tool0 falls out, leaving tool50 first and tool1 last.
    for (int index = 0; index < 51; ++index) {
        hold({recorder(otherPid + index, u"tool%1"_s.arg(index), u"Tool %1"_s.arg(index))});
        hold({});
    }
    ASSERT_EQ(detector.events().size(), MeetingDetector::eventLimit);
    EXPECT_EQ(detector.events().first().detail, u"tool50"_s);
    EXPECT_EQ(detector.events().last().detail, u"tool1"_s);
}

TEST_F(MeetingDetectorTest, TwoCallsAtOnceAreIndependent)
{
    tabs->setAnswers({{Page{u"Zoom Meeting"_s, std::nullopt}}});
    hold({recorder(zoomPid, u"zoom"_s, u"Zoom"_s), recorder(browserPid, u"brave"_s, u"Brave"_s)});
    // Zoom's event is there at once, the browser's after its tab read; waiting for two covers
    // both.
    ASSERT_TRUE(waitForEvents(2));
    ASSERT_EQ(started.size(), 2);
    EXPECT_EQ(detector.active().size(), 2);
    // The list now lacks Zoom alone, so just that meeting may end while the browser's goes on.
    hold({recorder(browserPid, u"brave"_s, u"Brave"_s)});
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended[0].app, u"Zoom"_s);
    EXPECT_TRUE(detector.active().contains(browserPid));
    hold({});
    ASSERT_EQ(ended.size(), 2);
    EXPECT_EQ(ended[1].app, u"Brave"_s);
    EXPECT_EQ(ended[1].service, u"Zoom"_s);
}

}  // namespace
}  // namespace corvane
