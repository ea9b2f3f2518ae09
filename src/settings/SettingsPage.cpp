/*
 * Holds the fixed tables of the settings pages and reads and writes the page last shown. Each page
 * maps to a stored name, a title and a symbol through a switch of its own, and the way back from a
 * stored name searches the same names, so the two directions cannot drift apart. Reading the
 * stored page ends in General whenever the value cannot be used.
 */
#include "settings/SettingsPage.h"

#include "foundation/Defaults.h"

using namespace Qt::StringLiterals;

namespace corvane {

std::array<SettingsPageGroup, 3> SettingsPages::groups()
{
    // The groups hold spans, not copies; they stay valid because the arrays they point into are
    // static constants.
    return {SettingsPageGroup{u"Settings"_s, appGroup}, SettingsPageGroup{u"Capture"_s, captureGroup},
            SettingsPageGroup{u"Account"_s, accountGroup}};
}

// These names outlive the program in the defaults. If one is changed, a page stored under the old
// name is no longer recognised and opens as General.
QString rawValue(SettingsPage page)
{
    // Without a default case, compilers can warn when a new page is missing here. The return after
    // the switch serves only values outside the enumeration.
    switch (page) {
    case SettingsPage::General: return u"general"_s;
    case SettingsPage::Shortcuts: return u"shortcuts"_s;
    case SettingsPage::Privacy: return u"privacy"_s;
    case SettingsPage::Permissions: return u"permissions"_s;
    case SettingsPage::Microphone: return u"microphone"_s;
    case SettingsPage::Camera: return u"camera"_s;
    case SettingsPage::Screenshot: return u"screenshot"_s;
    case SettingsPage::Recording: return u"recording"_s;
    case SettingsPage::Notetaker: return u"notetaker"_s;
    case SettingsPage::Account: return u"account"_s;
    case SettingsPage::Mcp: return u"mcp"_s;
    }
    return {};
}

std::optional<SettingsPage> settingsPageFromRawValue(const QString& raw)
{
    // An empty string matches nothing, as every listed page has a name.
    for (const SettingsPage page : allSettingsPages) {
        if (rawValue(page) == raw)
            return page;
    }
    return std::nullopt;
}

QString title(SettingsPage page)
{
    switch (page) {
    case SettingsPage::General: return u"General"_s;
    case SettingsPage::Shortcuts: return u"Shortcuts"_s;
    case SettingsPage::Privacy: return u"Privacy"_s;
    case SettingsPage::Permissions: return u"Permissions"_s;
    case SettingsPage::Microphone: return u"Microphone"_s;
    case SettingsPage::Camera: return u"Camera"_s;
    case SettingsPage::Screenshot: return u"Screenshot"_s;
    case SettingsPage::Recording: return u"Recording"_s;
    case SettingsPage::Notetaker: return u"Notetaker"_s;
    case SettingsPage::Account: return u"Account"_s;
    case SettingsPage::Mcp: return u"MCP"_s;
    }
    return {};
}

QString symbol(SettingsPage page)
{
    switch (page) {
    case SettingsPage::General: return u"slider.horizontal.3"_s;
    case SettingsPage::Shortcuts: return u"command"_s;
    case SettingsPage::Privacy: return u"eye.slash"_s;
    case SettingsPage::Permissions: return u"lock.shield"_s;
    case SettingsPage::Microphone: return u"mic"_s;
    case SettingsPage::Camera: return u"video"_s;
    case SettingsPage::Screenshot: return u"camera.viewfinder"_s;
    case SettingsPage::Recording: return u"record.circle"_s;
    case SettingsPage::Notetaker: return u"note.text"_s;
    case SettingsPage::Account: return u"person.crop.circle"_s;
    case SettingsPage::Mcp: return {};
    }
    return {};
}

SettingsPage storedSettingsPage(const Defaults& defaults)
{
    // A number or a value of another kind under the key names no page.
    if (defaults.kind(settingsPageKey) != Defaults::Kind::String)
        return SettingsPage::General;
    // A stored "camera" gives Camera; "Camera" matches no name and gives General.
    return settingsPageFromRawValue(defaults.string(settingsPageKey)).value_or(SettingsPage::General);
}

void storeSettingsPage(Defaults& defaults, SettingsPage page)
{
    // The name is stored rather than the enumerator's number, so reordering the enumeration leaves
    // stored pages valid.
    defaults.set(settingsPageKey, rawValue(page));
}

}  // namespace corvane
