#include "foundation/Defaults.h"
#include "settings/MissingPermission.h"
#include "settings/SettingRow.h"
#include "settings/SettingsPage.h"
#include "support/TemporaryRoot.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QColor>
#include <QPixmap>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

TEST(SettingsPage, EachCaseHasItsRawValueTitleAndSymbol)
{
    const struct {
        SettingsPage page;
        QString raw;
        QString title;
        QString symbol;
    } cases[] = {
        {SettingsPage::General, u"general"_s, u"General"_s, u"slider.horizontal.3"_s},
        {SettingsPage::Shortcuts, u"shortcuts"_s, u"Shortcuts"_s, u"command"_s},
        {SettingsPage::Privacy, u"privacy"_s, u"Privacy"_s, u"eye.slash"_s},
        {SettingsPage::Permissions, u"permissions"_s, u"Permissions"_s, u"lock.shield"_s},
        {SettingsPage::Microphone, u"microphone"_s, u"Microphone"_s, u"mic"_s},
        {SettingsPage::Camera, u"camera"_s, u"Camera"_s, u"video"_s},
        {SettingsPage::Screenshot, u"screenshot"_s, u"Screenshot"_s, u"camera.viewfinder"_s},
        {SettingsPage::Recording, u"recording"_s, u"Recording"_s, u"record.circle"_s},
        {SettingsPage::Notetaker, u"notetaker"_s, u"Notetaker"_s, u"note.text"_s},
        {SettingsPage::Account, u"account"_s, u"Account"_s, u"person.crop.circle"_s},
        {SettingsPage::Mcp, u"mcp"_s, u"MCP"_s, QString()},
    };
    ASSERT_EQ(std::size(cases), allSettingsPages.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& row = cases[i];
        SCOPED_TRACE(row.raw.toStdString());
        EXPECT_EQ(allSettingsPages[i], row.page);  // declaration order
        EXPECT_EQ(rawValue(row.page), row.raw);
        EXPECT_EQ(settingsPageFromRawValue(row.raw), row.page);
        EXPECT_EQ(title(row.page), row.title);
        EXPECT_EQ(symbol(row.page), row.symbol);
        // The connectors draw their own logo; every other icon must be one the application can draw.
        EXPECT_TRUE(row.symbol.isEmpty() || Symbols::isKnown(row.symbol));
        EXPECT_TRUE(row.symbol.isEmpty() || !Symbols::pixmap(row.symbol, 13, QFont::Normal, QColor(Qt::black)).isNull());
    }
    for (const QString& other : {u"General"_s, u"MCP"_s, u" general"_s, u"general "_s, QString(), u"settings"_s})
        EXPECT_EQ(settingsPageFromRawValue(other), std::nullopt) << other.toStdString();
}

TEST(SettingsPage, TheNavigationHasThreeGroupsWithTheNotetakerAmongTheCaptures)
{
    const auto groups = SettingsPages::groups();
    const QStringList labels{groups[0].label, groups[1].label, groups[2].label};
    EXPECT_EQ(labels, (QStringList{u"Settings"_s, u"Capture"_s, u"Account"_s}));
    QStringList listed;
    for (const SettingsPageGroup& group : groups) {
        for (const SettingsPage page : group.pages)
            listed.append(rawValue(page));
    }
    EXPECT_EQ(listed, (QStringList{u"general"_s, u"shortcuts"_s, u"privacy"_s, u"permissions"_s, u"microphone"_s,
                                   u"camera"_s, u"notetaker"_s, u"screenshot"_s, u"recording"_s, u"account"_s,
                                   u"mcp"_s}));
}

TEST(SettingsPage, AStoredValueThatNamesNoPageReadsAsGeneral)
{
    TemporaryRoot root;
    Defaults defaults(root.path() + u"/defaults.json"_s);
    EXPECT_EQ(storedSettingsPage(defaults), SettingsPage::General);
    const struct {
        QVariant stored;
        SettingsPage shown;
    } cases[] = {
        {u"recording"_s, SettingsPage::Recording}, {u"mcp"_s, SettingsPage::Mcp},
        {u"Recording"_s, SettingsPage::General},   {u""_s, SettingsPage::General},
        {QVariant(qint64(7)), SettingsPage::General}, {QVariant(true), SettingsPage::General},
        {QVariant(QByteArray("recording")), SettingsPage::General},
    };
    for (const auto& [stored, shown] : cases) {
        SCOPED_TRACE(stored.toString().toStdString());
        ASSERT_TRUE(defaults.set(settingsPageKey, stored));
        EXPECT_EQ(storedSettingsPage(defaults), shown);
    }
}

// The kept measures are the label's own: through each change a kept label answers as a plain one.
TEST(WrappedLabel, MeasuresFollowTheTextFontAndMargins)
{
    const QString sentence = u"Every recording and uploaded video gets a transcript, shown under the video on its page."_s;
    WrappedLabel kept(sentence, Theme::Fonts::body(), Theme::Colors::textSecondary);
    ThemedLabel plain(sentence, Theme::Fonts::body(), Theme::Colors::textSecondary);
    plain.setWordWrap(true);
    const std::function<void(ThemedLabel&)> changes[] = {
        [](ThemedLabel&) {},
        [](ThemedLabel& label) { label.setText(u"Short."_s); },
        [&](ThemedLabel& label) { label.setText(sentence + u' ' + sentence); },
        [](ThemedLabel& label) { label.setFont(Theme::systemFont(14, QFont::Medium)); },
        [](ThemedLabel& label) { label.setContentsMargins(12, 4, 12, 4); },
        [](ThemedLabel& label) { label.setMaximumWidth(180); },
        [&](ThemedLabel& label) { label.setText(sentence); },
    };
    for (const auto& change : changes) {
        change(kept);
        change(plain);
        for (int round = 0; round < 2; ++round) {  // worked out, then kept
            for (const int width : {120, 300, 640})
                EXPECT_EQ(kept.heightForWidth(width), plain.heightForWidth(width)) << kept.text().toStdString();
            EXPECT_EQ(kept.sizeHint(), plain.sizeHint()) << kept.text().toStdString();
            EXPECT_EQ(kept.minimumSizeHint(), plain.minimumSizeHint()) << kept.text().toStdString();
        }
    }
}

TEST(MissingPermission, EachConditionAloneRaisesTheBadge)
{
    const PermissionFlags granted{true, true, true, SystemAudioPermission::Granted, false, true};
    const struct {
        const char* name;
        std::function<void(PermissionFlags&)> change;
        bool missing;
    } cases[] = {
        {"all granted", [](PermissionFlags&) {}, false},
        {"accessibility", [](PermissionFlags& f) { f.accessibilityGranted = false; }, true},
        {"microphone", [](PermissionFlags& f) { f.microphoneGranted = false; }, true},
        {"screen recording", [](PermissionFlags& f) { f.screenRecordingGranted = false; }, true},
        {"system audio denied", [](PermissionFlags& f) { f.systemAudio = SystemAudioPermission::Denied; }, true},
        {"system audio unknown", [](PermissionFlags& f) { f.systemAudio = SystemAudioPermission::Unknown; }, false},
        {"camera refused, recordings use it",
         [](PermissionFlags& f) {
             f.recordingCamera = true;
             f.cameraGranted = false;
         },
         true},
        {"camera refused, recordings don't use it", [](PermissionFlags& f) { f.cameraGranted = false; }, false},
        {"camera granted, recordings use it", [](PermissionFlags& f) { f.recordingCamera = true; }, false},
    };
    for (const auto& [name, change, missing] : cases) {
        SCOPED_TRACE(name);
        PermissionFlags flags = granted;
        change(flags);
        EXPECT_EQ(missingPermission(flags), missing);
    }
}

}  // namespace
}  // namespace corvane::test
