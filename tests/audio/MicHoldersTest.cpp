/*
 * Drives MicHolders with a fake audio system and a manual clock, and checks which processes it
 * counts as holding the microphone. The fixture tests call start, feed in lists of recorders, and
 * compare the open and close callbacks, flattened into one ordered list of strings, with the map
 * by pid that holders() returns. The last test leaves the fixture and checks how a display name is
 * chosen, using the test process itself and a temporary desktop entry.
 */
#include "audio/MicHolders.h"
#include "support/FakeAudioSystem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

using Recorder = AudioSystem::Recorder;

class MicHoldersTest : public ::testing::Test {
protected:
    MicHoldersTest()
    {
        holders.onOpen = [this](const MicHolder& holder) { events << u"open %1 %2"_s.arg(holder.pid).arg(holder.name); };
        holders.onClose = [this](const MicHolder& holder) { events << u"close %1 %2"_s.arg(holder.pid).arg(holder.name); };
    }

    test::FakeAudioSystem system;
    ManualClock clock;
    // Takes system and clock, so both must be declared before it: they are then built first and
    // destroyed after it.
    MicHolders holders{system, clock};
    QStringList events;
};

TEST_F(MicHoldersTest, ReportsEachProgramOnceWhenItStartsAndWhenItStops)
{
    holders.start();
    // Both entries carry pid 4001, so they make one holder and one open event.
    system.setRecorders({{1, 1, 4001, u"call"_s, u"Call"_s}, {2, 1, 4001, u"call"_s, u"Call"_s}});
    system.setRecorders({{1, 1, 4001, u"call"_s, u"Call"_s}});  // one of its two streams ends: still holding
    system.setRecorders({});
    EXPECT_EQ(events, (QStringList{u"open 4001 Call"_s, u"close 4001 Call"_s}));
    EXPECT_TRUE(holders.holders().isEmpty());
}

TEST_F(MicHoldersTest, TwoProcessesWithTheSameIdAreTwoHolders)
{
    holders.start();
    system.setRecorders({{1, 1, 4001, u"call"_s, u"Call"_s}, {2, 1, 4002, u"call"_s, u"Call"_s}});
    EXPECT_EQ(holders.holders().size(), 2);
    EXPECT_EQ(holders.holders().value(4002).bundleID, u"call"_s);
}

TEST_F(MicHoldersTest, OwnProcessAndStreamsWithoutAProcessAreNeverHolders)
{
    holders.start();
    system.setRecorders({{1, 1, static_cast<std::int32_t>(getpid()), u"corvane"_s, u"Corvane"_s},
                         {2, 1, 0, u"module"_s, {}}});
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(holders.holders().isEmpty());
}

TEST_F(MicHoldersTest, OpensComeBeforeClosesInOneRefresh)
{
    holders.start();
    system.setRecorders({{1, 1, 4001, u"a"_s, u"A"_s}});
    events.clear();
    // One refresh swaps 4001 for 4002. With the open first, a listener that counts holders goes 1,
    // 2, 1 and does not pass through zero.
    system.setRecorders({{2, 1, 4002, u"b"_s, u"B"_s}});
    EXPECT_EQ(events, (QStringList{u"open 4002 B"_s, u"close 4001 A"_s}));
}

TEST_F(MicHoldersTest, KeepsTheNameItFirstSaw)
{
    holders.start();
    system.setRecorders({{1, 1, 4001, u"call"_s, u"Call"_s}});
    system.setRecorders({{1, 1, 4001, u"call"_s, u"Renamed"_s}});
    EXPECT_EQ(holders.holders().value(4001).name, u"Call"_s);
    EXPECT_EQ(events.size(), 1);
}

TEST_F(MicHoldersTest, StartReadsAtOnceAndThePollCatchesWhatNoEventTold)
{
    system.setRecorders({{1, 1, 4001, u"call"_s, u"Call"_s}});
    holders.start();
    // The second start must neither report 4001 again nor add a timer; the checks below cover
    // both.
    holders.start();
    EXPECT_EQ(events, QStringList{u"open 4001 Call"_s});

    // The blocker stays in force to the end of the test, so the close seen after the clock moves
    // can only come from the poll.
    QSignalBlocker quiet(system);  // a change the server never announced
    system.setRecorders({});
    EXPECT_EQ(events.size(), 1);
    clock.advance(1s);
    EXPECT_EQ(events, (QStringList{u"open 4001 Call"_s, u"close 4001 Call"_s}));
    EXPECT_EQ(clock.pendingTimers(), 1u) << "one poll, even after two starts";
}

TEST(MicHolderName, PrefersTheDesktopEntryThenTheAnnouncedNameThenTheExecutable)
{
    QTemporaryDir data;
    QDir().mkpath(data.filePath(u"applications"_s));
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    // Makes the lookup read the entry written below rather than one in the user's own data folder.
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    const QString executable = QFileInfo(QFile::symLinkTarget(u"/proc/self/exe"_s)).fileName();
    const auto pid = static_cast<std::int32_t>(getpid());

    EXPECT_EQ(MicHolders::name(pid, u"Announced"_s), u"Announced"_s);
    EXPECT_EQ(MicHolders::name(pid, {}), executable);
    EXPECT_EQ(MicHolders::name(999'999'999, {}), QString()) << "no such process: no name";

    QFile entry(data.filePath(u"applications/"_s + executable + u".desktop"_s));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    // The second Name belongs to another group; the name has to come from the [Desktop Entry]
    // group.
    entry.write("[Desktop Entry]\nType=Application\nName=Friendly Name\n[Desktop Action x]\nName=Other\n");
    entry.close();
    EXPECT_EQ(MicHolders::name(pid, u"Announced"_s), u"Friendly Name"_s);
    qputenv("XDG_DATA_HOME", previous);
}

}  // namespace
}  // namespace corvane
