/*
 * Sorts a program's identity key into call application, browser or neither, and picks the page
 * among a browser's pages that looks like a call. Both jobs are first-match scans over constant
 * tables, so a row's position decides which result wins when several rows fit. Table text is lower
 * case and each lookup lowers its input before comparing. conferencePage ties the page lookups
 * together: it tries addresses through conferenceService and falls back to titles through
 * conferenceServiceForTitle only when no address matched.
 */
#include "notetaker/MeetingApps.h"

#include <QRegularExpression>

#include <array>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Defined above the tables because hostRows and titleRows copy these strings while globals are
// initialised, which happens in order of definition within a file.
const QString meetHost = u"meet.google.com"_s;
const QString zoomHost = u"zoom.us"_s;

// The Linux keys are proposals from the programs' packages (executable names, Flatpak ids); none has been
// confirmed on a real install of the program yet. Webex's Linux client runs as CiscoCollabHost; WhatsApp
// and FaceTime have no Linux client (their calls in a browser are read from its pages).
const std::array<MeetingApps::AppRow, 16> appRows{{
    {u"us.zoom.xos"_s, u"Zoom"_s},
    {u"com.microsoft.teams"_s, u"Microsoft Teams"_s},
    {u"com.tinyspeck.slackmacgap"_s, u"Slack"_s},
    {u"com.cisco.webexmeetingsapp"_s, u"Webex"_s},
    {u"com.hnc.discord"_s, u"Discord"_s},
    {u"net.whatsapp.whatsapp"_s, u"WhatsApp"_s},
    {u"com.apple.facetime"_s, u"FaceTime"_s},
    {u"us.zoom.zoom"_s, u"Zoom"_s},
    {u"zoom"_s, u"Zoom"_s},
    {u"com.slack.slack"_s, u"Slack"_s},
    {u"slack"_s, u"Slack"_s},
    {u"com.discordapp.discord"_s, u"Discord"_s},
    {u"discord"_s, u"Discord"_s},
    {u"teams-for-linux"_s, u"Microsoft Teams"_s},
    {u"teams"_s, u"Microsoft Teams"_s},
    {u"ciscocollabhost"_s, u"Webex"_s},
}};

// Chromium before Chrome. A Linux row's program to read is its own executable name.
const std::array<MeetingApps::BrowserRow, 17> browserRows{{
    {u"com.google.chrome"_s, u"Chrome"_s, u"com.google.Chrome"_s},
    {u"com.brave.browser"_s, u"Brave"_s, u"com.brave.Browser"_s},
    {u"company.thebrowser.browser"_s, u"Arc"_s, u"company.thebrowser.Browser"_s},
    {u"company.thebrowser.dia"_s, u"Dia"_s, u"company.thebrowser.dia"_s},
    {u"com.microsoft.edgemac"_s, u"Edge"_s, u"com.microsoft.edgemac"_s},
    {u"com.vivaldi.vivaldi"_s, u"Vivaldi"_s, u"com.vivaldi.Vivaldi"_s},
    {u"org.mozilla.firefox"_s, u"Firefox"_s, u"org.mozilla.firefox"_s},
    {u"com.apple.webkit.gpu"_s, u"Safari"_s, u"com.apple.Safari"_s},
    {u"com.apple.safari"_s, u"Safari"_s, u"com.apple.Safari"_s},
    {u"org.chromium.chromium"_s, u"Chromium"_s, u"chromium"_s},
    {u"chromium"_s, u"Chromium"_s, u"chromium"_s},
    {u"chrome"_s, u"Chrome"_s, u"chrome"_s},
    {u"brave"_s, u"Brave"_s, u"brave"_s},
    {u"com.microsoft.edge"_s, u"Edge"_s, u"msedge"_s},
    {u"msedge"_s, u"Edge"_s, u"msedge"_s},
    {u"vivaldi"_s, u"Vivaldi"_s, u"vivaldi"_s},
    {u"firefox"_s, u"Firefox"_s, u"firefox"_s},
}};

// No host here is a subdomain of another, so the order of these rows does not affect the result.
// Rows such as meeting.zoho.com also start with a label of meetingSubdomains; without their row
// the service would be the bare host instead of a readable name.
const std::array<MeetingApps::HostRow, 11> hostRows{{
    {meetHost, u"Google Meet"_s},
    {zoomHost, u"Zoom"_s},
    {u"zoom.com"_s, u"Zoom"_s},
    {u"teams.microsoft.com"_s, u"Microsoft Teams"_s},
    {u"teams.live.com"_s, u"Microsoft Teams"_s},
    {u"meeting.zoho.com"_s, u"Zoho Meeting"_s},
    {u"meeting.zoho.eu"_s, u"Zoho Meeting"_s},
    {u"whereby.com"_s, u"Whereby"_s},
    {u"webex.com"_s, u"Webex"_s},
    {u"meet.jit.si"_s, u"Jitsi"_s},
    {u"discord.com"_s, u"Discord"_s},
}};

// The array size must equal the number of rows: a spare row would have an empty needle, which
// every title contains.
const std::array<MeetingApps::TitleRow, 11> titleRows{{
    {u"google meet"_s, u"Google Meet"_s},
    {meetHost, u"Google Meet"_s},
    {u"zoom meeting"_s, u"Zoom"_s},
    {zoomHost, u"Zoom"_s},
    {u"microsoft teams"_s, u"Microsoft Teams"_s},
    {u"whereby"_s, u"Whereby"_s},
    {u"webex"_s, u"Webex"_s},
    {u"huddle"_s, u"Slack"_s},
    {u"discord"_s, u"Discord"_s},
    {u"jitsi"_s, u"Jitsi"_s},
    {u"zoho meeting"_s, u"Zoho Meeting"_s},
}};

const QRegularExpression& meetCode()
{
    // Matches only lower-case letters, so callers pass a lowered title.
    static const QRegularExpression expression(u"\\b[a-z]{3}-[a-z]{4}-[a-z]{3}\\b"_s);
    return expression;
}

}  // namespace

std::span<const MeetingApps::AppRow> MeetingApps::conferenceApps() { return appRows; }
std::span<const MeetingApps::BrowserRow> MeetingApps::browsers() { return browserRows; }
std::span<const MeetingApps::HostRow> MeetingApps::conferenceHosts() { return hostRows; }
std::span<const MeetingApps::TitleRow> MeetingApps::conferenceTitles() { return titleRows; }

const QStringList& MeetingApps::meetingSubdomains()
{
    static const QStringList labels{u"meet"_s, u"meeting"_s, u"meetings"_s, u"conference"_s, u"video"_s};
    return labels;
}

const QStringList& MeetingApps::titlePrefixes()
{
    static const QStringList prefixes{u"meet \u2013"_s, u"meet -"_s, u"meet:"_s};
    return prefixes;
}

bool MeetingApps::keyMatches(const QString& key, const QString& tableKey)
{
    // A dotted key has no boundary check: org.mozilla.firefox also accepts
    // org.mozilla.firefoxdeveloperedition.
    if (tableKey.contains(u'.'))
        return key.startsWith(tableKey);
    if (key == tableKey)
        return true;
    // The length check keeps the at() below in range. With the table key "zoom", "zoom.real" has
    // "." at index 4 and matches, while "zoomed" has "e" there and does not.
    if (key.size() <= tableKey.size() || !key.startsWith(tableKey))
        return false;
    const QChar next = key.at(tableKey.size());
    return next == u'-' || next == u'_' || next == u'.';
}

MeetingApps::Kind MeetingApps::classify(const QString& bundleID)
{
    const QString key = bundleID.toLower();
    for (const AppRow& row : appRows) {
        if (keyMatches(key, row.prefix))
            return Kind::app(row.service, row.prefix);
    }
    // com.microsoft.edgemac fits both dotted Edge rows; the earlier one wins and gives its own
    // program to read, not msedge.
    for (const BrowserRow& row : browserRows) {
        if (keyMatches(key, row.prefix))
            return Kind::browser(row.name, row.appBundleID, row.prefix);
    }
    return {};
}

std::optional<QString> MeetingApps::conferenceService(const QString& host)
{
    const QString lower = host.toLower();
    for (const HostRow& row : hostRows) {
        // The added dot keeps the match on a label boundary: us02web.zoom.us ends with .zoom.us,
        // but notzoom.us does not.
        if (lower == row.host || lower.endsWith(u'.' + row.host))
            return row.service;
    }
    const QStringList labels = lower.split(u'.', Qt::SkipEmptyParts);
    // For a host outside the table, a first label such as "meet" is enough, and the host itself
    // becomes the service: meet.example.org gives "meet.example.org". A bare "meet" without a dot
    // is refused.
    if (!labels.isEmpty() && lower.contains(u'.') && meetingSubdomains().contains(labels.first()))
        return lower;
    return std::nullopt;
}

std::optional<QString> MeetingApps::conferenceServiceForTitle(const QString& title)
{
    const QString lower = title.toLower();
    for (const QString& prefix : titlePrefixes()) {
        if (lower.startsWith(prefix))
            return u"Google Meet"_s;
    }
    // The code's shape alone is too weak, as "the-best-way" fits it too, so the title must also
    // contain "meet".
    if (lower.contains(u"meet"_s) && meetCode().match(lower).hasMatch())
        return u"Google Meet"_s;
    for (const TitleRow& row : titleRows) {
        if (lower.contains(row.needle))
            return row.service;
    }
    return std::nullopt;
}

std::optional<MeetingApps::Match> MeetingApps::conferencePage(const QList<BrowserTabs::Page>& pages)
{
    for (const BrowserTabs::Page& page : pages) {
        if (!page.url)
            continue;
        // The encoded form gives an internationalised host in ASCII, the form the table's hosts
        // are written in.
        const QString host = page.url->host(QUrl::FullyEncoded);
        if (host.isEmpty())
            continue;
        if (const std::optional<QString> service = conferenceService(host))
            return Match{*service, page};
    }
    // A separate pass, so that a call address on a later page beats a call-like title on an
    // earlier one. It also covers pages without an address.
    for (const BrowserTabs::Page& page : pages) {
        if (const std::optional<QString> service = conferenceServiceForTitle(page.title))
            return Match{*service, page};
    }
    return std::nullopt;
}

}  // namespace corvane
