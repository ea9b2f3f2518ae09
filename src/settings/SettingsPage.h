#pragma once

#include <QString>

#include <array>
#include <optional>
#include <span>

namespace corvane {

class Defaults;

// The eleven pages of the settings screen, in declaration order (also the order of allSettingsPages).
enum class SettingsPage {
    General,
    Shortcuts,
    Privacy,
    Permissions,
    Microphone,
    Camera,
    Screenshot,
    Recording,
    Notetaker,
    Account,
    Mcp,
};

inline constexpr std::array<SettingsPage, 11> allSettingsPages{
    SettingsPage::General,    SettingsPage::Shortcuts,  SettingsPage::Privacy, SettingsPage::Permissions,
    SettingsPage::Microphone, SettingsPage::Camera,     SettingsPage::Screenshot, SettingsPage::Recording,
    SettingsPage::Notetaker,  SettingsPage::Account,    SettingsPage::Mcp,
};

// One labelled group of the navigation, its pages in the order they are listed.
struct SettingsPageGroup {
    QString label;
    std::span<const SettingsPage> pages;
};

// The navigation's three groups in order. The notetaker stands between camera and screenshot there,
// unlike in the declaration.
struct SettingsPages {
    static constexpr std::array<SettingsPage, 4> appGroup{SettingsPage::General, SettingsPage::Shortcuts,
                                                          SettingsPage::Privacy, SettingsPage::Permissions};
    static constexpr std::array<SettingsPage, 5> captureGroup{SettingsPage::Microphone, SettingsPage::Camera,
                                                              SettingsPage::Notetaker, SettingsPage::Screenshot,
                                                              SettingsPage::Recording};
    static constexpr std::array<SettingsPage, 2> accountGroup{SettingsPage::Account, SettingsPage::Mcp};

    [[nodiscard]] static std::array<SettingsPageGroup, 3> groups();
};

// The stored form ("general", "mcp", …), which is also the page's identity.
[[nodiscard]] QString rawValue(SettingsPage page);
// Exactly the eleven raw values, case-sensitive; none for anything else.
[[nodiscard]] std::optional<SettingsPage> settingsPageFromRawValue(const QString& raw);
// Shown verbatim, without translation.
[[nodiscard]] QString title(SettingsPage page);
// The navigation icon's symbol name; empty for the assistant connectors, which draw their own logo.
[[nodiscard]] QString symbol(SettingsPage page);

// "settings.page": the page the settings screen shows, kept across launches.
inline const QString settingsPageKey = QStringLiteral("settings.page");
// The stored page; General when the key is absent, not a string or names no page.
[[nodiscard]] SettingsPage storedSettingsPage(const Defaults& defaults);
void storeSettingsPage(Defaults& defaults, SettingsPage page);

}  // namespace corvane
