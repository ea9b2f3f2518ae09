// The microphone page over the fake sound server: its items, the choice the coordinator keeps, and a
// chosen device that goes away.
#include "SettingsFixture.h"

#include "settings/MicrophoneSettings.h"
#include "settings/SettingRow.h"

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Changes the fake server's device list and reads what the microphone page's picker and row make
// of it. A choice is stored as a device uid together with its name, and the system default as the
// absence of both. The tests follow that pair through a device leaving and returning, and through
// a stored uid that has no name. After each change of devices the view is settled before the
// picker is read.
const AudioInputDevice headset{9, u"bluez_input.headset"_s, u"Headset"_s};
const QString usualDetail = u"Used to dictate, for ideas, notes and recordings. System default follows your sound "
                            "settings: with headphones on, it listens through them."_s;
const QString missingDetail = u"Your mic is disconnected. Using the system default until it's back."_s;

class MicrophoneSettingsTest : public SettingsFixture {
protected:
    MicrophoneSettings* showMicrophonePage()
    {
        started();
        storeSettingsPage(defaults, SettingsPage::Microphone);
        SettingsView& view = showView();
        return qobject_cast<MicrophoneSettings*>(view.content());
    }

    // Flattens the picker's items into strings, with "-" for a separator, so that one comparison
    // covers titles, order and divider.
    static QStringList titles(const MenuPicker& picker)
    {
        QStringList shown;
        for (const MenuPicker::Item& item : picker.items())
            shown << (item.isSeparator() ? u"-"_s : item.title);
        return shown;
    }
};

TEST_F(MicrophoneSettingsTest, ItemsFollowTheDevicesAndTheDefault)
{
    struct Case {
        const char* name;
        QList<AudioInputDevice> inputs;
        std::optional<QString> defaultUid;
        QStringList expected;
    };
    // The default device's name appears in brackets only when there is a default, and the
    // separator stays even with no device below it.
    const QList<Case> cases{
        {"a default", {deskMic, headset}, headset.uid,
         {u"System default (Headset)"_s, u"-"_s, u"Desk Mic"_s, u"Headset"_s}},
        {"no default", {deskMic}, std::nullopt, {u"System default"_s, u"-"_s, u"Desk Mic"_s}},
        {"no device at all", {}, std::nullopt, {u"System default"_s, u"-"_s}},
    };
    // Shown once, before the loop, so the cases also prove that an open page follows changes of
    // devices.
    MicrophoneSettings* page = showMicrophonePage();
    ASSERT_NE(page, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        audio.setInputs(c.inputs, c.defaultUid);
        settleView();
        EXPECT_EQ(titles(*page->picker()), c.expected);
        // Nothing has been chosen, so the system default stays selected however the list below it
        // changes.
        EXPECT_EQ(page->picker()->currentIndex(), 0);
        EXPECT_EQ(page->row()->detail(), usualDetail);
    }
}

TEST_F(MicrophoneSettingsTest, AChosenDeviceThatGoesAwayStaysChosenAsDisconnected)
{
    // The default is the desk mic, so picking the headset is a choice that differs from what the
    // default would give.
    audio.setInputs({deskMic, headset}, deskMic.uid);
    MicrophoneSettings* page = showMicrophonePage();
    ASSERT_NE(page, nullptr);
    choose(*page->picker(), u"Headset"_s);
    EXPECT_EQ(defaults.string(u"microphone"_s), headset.uid);
    // The name is stored beside the uid because a missing device is no longer in the list to
    // supply one; "Headset (disconnected)" below depends on it.
    EXPECT_EQ(defaults.string(u"microphoneName"_s), headset.name);
    EXPECT_EQ(page->picker()->currentText(), u"Headset"_s);

    audio.setInputs({deskMic}, deskMic.uid);
    settleView();
    EXPECT_EQ(titles(*page->picker()),
              (QStringList{u"System default (Desk Mic)"_s, u"-"_s, u"Desk Mic"_s, u"Headset (disconnected)"_s}));
    EXPECT_EQ(page->picker()->currentText(), u"Headset (disconnected)"_s);
    EXPECT_EQ(page->row()->detail(), missingDetail);
    // The stored uid outlives the device, which is what lets the headset be selected again when it
    // returns, without a new choice.
    EXPECT_EQ(defaults.string(u"microphone"_s), headset.uid);

    audio.setInputs({deskMic, headset}, deskMic.uid);
    settleView();
    EXPECT_EQ(titles(*page->picker()), (QStringList{u"System default (Desk Mic)"_s, u"-"_s, u"Desk Mic"_s, u"Headset"_s}));
    EXPECT_EQ(page->picker()->currentText(), u"Headset"_s);
    EXPECT_EQ(page->row()->detail(), usualDetail);

    choose(*page->picker(), u"System default (Desk Mic)"_s);
    // Going back to the default removes both keys instead of storing a value for it, so no old
    // name is left behind.
    EXPECT_FALSE(defaults.contains(u"microphone"_s));
    EXPECT_FALSE(defaults.contains(u"microphoneName"_s));
    EXPECT_EQ(page->picker()->currentIndex(), 0);
}

TEST_F(MicrophoneSettingsTest, AStoredDeviceWithoutANameReadsSelectedMic)
{
    // Only the uid is stored, and no listed device matches it, so the label falls back to
    // "Selected mic". The uid itself is not shown.
    defaults.set(u"microphone"_s, u"alsa_input.gone"_s);
    MicrophoneSettings* page = showMicrophonePage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->picker()->currentText(), u"Selected mic (disconnected)"_s);
    EXPECT_EQ(titles(*page->picker()),
              (QStringList{u"System default (Desk Mic)"_s, u"-"_s, u"Desk Mic"_s, u"Selected mic (disconnected)"_s}));
    EXPECT_EQ(page->row()->detail(), missingDetail);
}

}  // namespace
}  // namespace corvane::test
