#include "notetaker/MeetingApps.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

using Kind = MeetingApps::Kind;
using Page = BrowserTabs::Page;

TEST(MeetingApps, ClassifiesMacIdentifiersAndLinuxKeys)
{
    const struct {
        QString key;
        Kind kind;
    } cases[] = {
        {u"US.ZOOM.XOS"_s, Kind::app(u"Zoom"_s, u"us.zoom.xos"_s)},
        {u"com.microsoft.teams2"_s, Kind::app(u"Microsoft Teams"_s, u"com.microsoft.teams"_s)},
        {u"com.google.Chrome.canary"_s, Kind::browser(u"Chrome"_s, u"com.google.Chrome"_s, u"com.google.chrome"_s)},
        {u"com.apple.WebKit.GPU"_s, Kind::browser(u"Safari"_s, u"com.apple.Safari"_s, u"com.apple.webkit.gpu"_s)},
        {u"com.apple.dictation"_s, Kind{}},
        // Linux identity keys: executable names and sandbox ids.
        {u"zoom"_s, Kind::app(u"Zoom"_s, u"zoom"_s)},
        {u"zoom.real"_s, Kind::app(u"Zoom"_s, u"zoom"_s)},
        {u"zoomer"_s, Kind{}},
        {u"us.zoom.Zoom"_s, Kind::app(u"Zoom"_s, u"us.zoom.zoom"_s)},
        {u"slack"_s, Kind::app(u"Slack"_s, u"slack"_s)},
        {u"slacker"_s, Kind{}},
        {u"com.slack.Slack"_s, Kind::app(u"Slack"_s, u"com.slack.slack"_s)},
        {u"discord"_s, Kind::app(u"Discord"_s, u"discord"_s)},
        {u"com.discordapp.Discord"_s, Kind::app(u"Discord"_s, u"com.discordapp.discord"_s)},
        {u"teams-for-linux"_s, Kind::app(u"Microsoft Teams"_s, u"teams-for-linux"_s)},
        {u"teams"_s, Kind::app(u"Microsoft Teams"_s, u"teams"_s)},
        {u"CiscoCollabHost"_s, Kind::app(u"Webex"_s, u"ciscocollabhost"_s)},
        {u"chromium"_s, Kind::browser(u"Chromium"_s, u"chromium"_s, u"chromium"_s)},
        {u"org.chromium.Chromium"_s, Kind::browser(u"Chromium"_s, u"chromium"_s, u"org.chromium.chromium"_s)},
        {u"chrome"_s, Kind::browser(u"Chrome"_s, u"chrome"_s, u"chrome"_s)},
        {u"brave"_s, Kind::browser(u"Brave"_s, u"brave"_s, u"brave"_s)},
        {u"com.brave.Browser"_s, Kind::browser(u"Brave"_s, u"com.brave.Browser"_s, u"com.brave.browser"_s)},
        {u"msedge"_s, Kind::browser(u"Edge"_s, u"msedge"_s, u"msedge"_s)},
        {u"com.microsoft.Edge"_s, Kind::browser(u"Edge"_s, u"msedge"_s, u"com.microsoft.edge"_s)},
        {u"vivaldi-bin"_s, Kind::browser(u"Vivaldi"_s, u"vivaldi"_s, u"vivaldi"_s)},
        {u"firefox-esr"_s, Kind::browser(u"Firefox"_s, u"firefox"_s, u"firefox"_s)},
        {u"org.mozilla.firefox"_s, Kind::browser(u"Firefox"_s, u"org.mozilla.firefox"_s, u"org.mozilla.firefox"_s)},
        {u"firefoxy"_s, Kind{}},
        {u"parecord"_s, Kind{}},
        {QString(), Kind{}},
    };
    for (const auto& [key, kind] : cases) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(MeetingApps::classify(key), kind);
    }
}

TEST(MeetingApps, HostsMatchExactlyOrAsSubdomainsAndMeetingSitesNameThemselves)
{
    const struct {
        QString host;
        std::optional<QString> service;
    } cases[] = {
        {u"meet.google.com"_s, u"Google Meet"_s},
        {u"MEET.GOOGLE.COM"_s, u"Google Meet"_s},
        {u"us02web.zoom.us"_s, u"Zoom"_s},
        {u"app.zoom.com"_s, u"Zoom"_s},
        {u"teams.microsoft.com"_s, u"Microsoft Teams"_s},
        {u"teams.live.com"_s, u"Microsoft Teams"_s},
        {u"whereby.com"_s, u"Whereby"_s},
        {u"acme.webex.com"_s, u"Webex"_s},
        {u"meet.jit.si"_s, u"Jitsi"_s},
        {u"discord.com"_s, u"Discord"_s},
        {u"meeting.zoho.eu"_s, u"Zoho Meeting"_s},
        {u"xmeet.google.com"_s, std::nullopt},
        {u"notzoom.us"_s, std::nullopt},
        {u"video.example.com"_s, u"video.example.com"_s},
        {u"Conference.Example.org"_s, u"conference.example.org"_s},
        {u"meet"_s, std::nullopt},
        {u"docs.google.com"_s, std::nullopt},
    };
    for (const auto& [host, service] : cases) {
        SCOPED_TRACE(host.toStdString());
        EXPECT_EQ(MeetingApps::conferenceService(host), service);
    }
}

TEST(MeetingApps, TitlesNameTheirService)
{
    const struct {
        QString title;
        std::optional<QString> service;
    } cases[] = {
        {u"Meet \u2013 abc-defg-hij"_s, u"Google Meet"_s},
        {u"Meet \u2013 abc-defg-hij - Chromium"_s, u"Google Meet"_s},
        {u"meet: standup"_s, u"Google Meet"_s},
        {u"Weekly sync · meet abc-defg-hij"_s, u"Google Meet"_s},
        {u"abc-defg-hij"_s, std::nullopt},
        {u"Zoom Meeting"_s, u"Zoom"_s},
        {u"Huddle in general"_s, u"Slack"_s},
        {u"Microsoft Teams - Chat"_s, u"Microsoft Teams"_s},
        {u"Inbox - Mail"_s, std::nullopt},
    };
    for (const auto& [title, service] : cases) {
        SCOPED_TRACE(title.toStdString());
        EXPECT_EQ(MeetingApps::conferenceServiceForTitle(title), service);
    }
}

TEST(MeetingApps, AnAddressOnALaterPageBeatsATitleOnAnEarlierOne)
{
    const Page zoomTitle{u"Zoom Meeting"_s, std::nullopt};
    const Page meetDocs{u"Docs"_s, QUrl(u"https://meet.google.com/abc-defg-hij"_s)};
    EXPECT_EQ(MeetingApps::conferencePage({zoomTitle, meetDocs}), (MeetingApps::Match{u"Google Meet"_s, meetDocs}));
    EXPECT_EQ(MeetingApps::conferencePage({zoomTitle}), (MeetingApps::Match{u"Zoom"_s, zoomTitle}));
    EXPECT_EQ(MeetingApps::conferencePage({Page{u"Notes"_s, QUrl(u"file:///tmp/x"_s)}}), std::nullopt);
    EXPECT_EQ(MeetingApps::conferencePage({}), std::nullopt);
}

TEST(MeetingApps, TablesKeepTheirRowsInLowerCaseAndChromiumBeforeChrome)
{
    EXPECT_EQ(MeetingApps::conferenceHosts().size(), 11u);
    EXPECT_EQ(MeetingApps::conferenceTitles().size(), 11u);
    qsizetype chromium = -1;
    qsizetype chrome = -1;
    for (qsizetype index = 0; index < qsizetype(MeetingApps::browsers().size()); ++index) {
        const MeetingApps::BrowserRow& row = MeetingApps::browsers()[index];
        EXPECT_EQ(row.prefix, row.prefix.toLower());
        if (row.prefix == u"chromium"_s)
            chromium = index;
        if (row.prefix == u"chrome"_s)
            chrome = index;
    }
    for (const MeetingApps::AppRow& row : MeetingApps::conferenceApps())
        EXPECT_EQ(row.prefix, row.prefix.toLower());
    ASSERT_GE(chromium, 0);
    EXPECT_LT(chromium, chrome);
}

}  // namespace
}  // namespace corvane
