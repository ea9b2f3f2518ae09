/*
 * Checks that the sound output is muted while a dictation runs and unmuted when it ends. The
 * fixture stores its preference in a JSON file under a temporary root and uses a fake audio system
 * whose default output is device 7, unmuted. The tests call begin() and end(), then read the
 * outcome from the fake's mute state and its count of mute requests. Work queued as posted events
 * is dispatched by hand.
 */
#include "audio/MediaDuringDictation.h"
#include "audio/MediaWhileDictating.h"
#include "foundation/Defaults.h"
#include "support/FakeAudioSystem.h"
#include "support/TemporaryRoot.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

void answer()
{
    QCoreApplication::sendPostedEvents();
}

class MediaDuringDictationTest : public test::WithTemporaryRoot {
protected:
    // The body runs after the members are built, so media exists before the preference and the
    // output are set; begin() has to pick both up later.
    MediaDuringDictationTest()
    {
        defaults.set(u"dictation.media"_s, u"mute"_s);
        system.setDefaultOutput(AudioSystem::OutputDevice{7, u"speaker"_s, false});
    }

    test::FakeAudioSystem system;
    Defaults defaults{root.path() + u"/defaults.json"_s};
    // Built from the two members above, so it must stay declared after them and be destroyed
    // first.
    MediaDuringDictation media{system, defaults};
};

TEST(MediaWhileDictating, ReadsTheStoredPreference)
{
    test::TemporaryRoot root;
    Defaults defaults(root.path() + u"/defaults.json"_s);
    // An unset value, an unknown word and a differently cased one fall back to Nothing.
    const struct {
        QVariant stored;
        MediaWhileDictating expected;
    } cases[] = {
        {QVariant(), MediaWhileDictating::Nothing}, {u"nothing"_s, MediaWhileDictating::Nothing},
        {u"mute"_s, MediaWhileDictating::Mute},     {u"pause"_s, MediaWhileDictating::Mute},
        {u"Mute"_s, MediaWhileDictating::Nothing},  {u"loud"_s, MediaWhileDictating::Nothing},
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored.toString().toStdString());
        defaults.set(u"dictation.media"_s, stored);
        EXPECT_EQ(currentMediaWhileDictating(defaults), expected);
    }
    EXPECT_EQ(allMediaWhileDictatingValues(), (QStringList{u"nothing"_s, u"mute"_s}));
}

TEST_F(MediaDuringDictationTest, MutesForTheDictationAndUnmutesAfter)
{
    media.begin();
    answer();
    EXPECT_TRUE(system.isOutputMuted(7));
    EXPECT_EQ(media.mutedDevice(), 7u);
    media.end();
    answer();
    EXPECT_FALSE(system.isOutputMuted(7));
    EXPECT_EQ(media.mutedDevice(), std::nullopt);
}

TEST_F(MediaDuringDictationTest, PauseCountsAsMuteAndNothingLeavesTheOutputAlone)
{
    defaults.set(u"dictation.media"_s, u"pause"_s);
    media.begin();
    EXPECT_TRUE(system.isOutputMuted(7));
    media.end();

    defaults.set(u"dictation.media"_s, u"nothing"_s);
    media.begin();
    EXPECT_FALSE(system.isOutputMuted(7));
    // Both requests belong to the first round, one to mute and one to unmute.
    EXPECT_EQ(system.muteRequests(), 2);
}

TEST_F(MediaDuringDictationTest, OutputTheUserMutedIsLeftMuted)
{
    system.setDefaultOutput(AudioSystem::OutputDevice{7, u"speaker"_s, true});
    media.begin();
    media.end();
    answer();
    EXPECT_TRUE(system.isOutputMuted(7));
    // begin() asks for nothing on an output that is already muted, so end() has nothing to undo.
    EXPECT_EQ(system.muteRequests(), 0);
}

TEST_F(MediaDuringDictationTest, TwoBeginsMuteOnceAndOneEndUnmutes)
{
    media.begin();
    media.begin();
    answer();
    EXPECT_EQ(system.muteRequests(), 1);
    media.end();
    media.end();
    answer();
    // Begins are not counted: the first end() unmutes, the second sends no request.
    EXPECT_EQ(system.muteRequests(), 2);
    EXPECT_FALSE(system.isOutputMuted(7));
}

TEST_F(MediaDuringDictationTest, EndUnmutesTheOutputItMutedAfterTheDefaultChangedAndThePreferenceToo)
{
    media.begin();
    system.setDefaultOutput(AudioSystem::OutputDevice{8, u"headphones"_s, false});
    defaults.set(u"dictation.media"_s, u"nothing"_s);
    // Going by the current default or preference here would leave device 7 muted.
    media.end();
    answer();
    EXPECT_FALSE(system.isOutputMuted(7));
    EXPECT_FALSE(system.isOutputMuted(8));
}

TEST_F(MediaDuringDictationTest, RefusedMuteIsNotRememberedAndNoOutputIsNoMute)
{
    system.refuseMute(true);
    media.begin();
    answer();
    EXPECT_EQ(media.mutedDevice(), std::nullopt);
    media.end();
    EXPECT_EQ(system.muteRequests(), 1) << "nothing to unmute";

    system.refuseMute(false);
    system.setDefaultOutput(std::nullopt);
    media.begin();
    EXPECT_EQ(system.muteRequests(), 1);
}

TEST_F(MediaDuringDictationTest, QuitAndReleaseUnmute)
{
    media.begin();
    answer();
    // Invoking the signal by name runs directly connected slots at once, without ending the
    // application.
    QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
    answer();
    EXPECT_FALSE(system.isOutputMuted(7));

    {
        // No end() is called on this one, so its destructor has to unmute.
        MediaDuringDictation released(system, defaults);
        released.begin();
        answer();
        EXPECT_TRUE(system.isOutputMuted(7));
    }
    answer();
    EXPECT_FALSE(system.isOutputMuted(7));
}

}  // namespace
}  // namespace corvane
