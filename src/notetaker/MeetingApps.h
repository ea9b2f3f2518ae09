#pragma once

#include "platform/BrowserTabs.h"

#include <QList>
#include <QString>

#include <optional>
#include <span>

namespace corvane {

// The constant tables that tell whether a program that opened the microphone is a call application, a
// browser or neither, and which of a browser's pages is a call. Pure functions over constant data; safe on
// any thread.
//
// On Linux a program has no bundle identifier: its "bundle id" is the application identity key (the
// lower-cased executable name, or a sandbox or reverse-DNS application id). Each table keeps its Mac rows
// and adds the Linux keys under the same names. A key with a dot matches as a prefix; a key without one
// matches itself, or itself followed by "-", "_" or "." ("firefox-esr", "zoom.real"), never a longer word.
class MeetingApps {
public:
    MeetingApps() = delete;

    struct AppRow {
        QString prefix;
        QString service;
    };
    struct BrowserRow {
        QString prefix;
        QString name;
        QString appBundleID;  // the program whose windows are read
    };
    struct HostRow {
        QString host;
        QString service;
    };
    struct TitleRow {
        QString needle;
        QString service;
    };

    // What classify() found.
    struct Kind {
        enum class Type { None, App, Browser };
        Type type = Type::None;
        QString service;      // App: the call service
        QString name;         // Browser: the browser's name
        QString appBundleID;  // Browser: the program to read
        QString prefix;       // the matching row's key, as stored

        [[nodiscard]] static Kind app(QString service, QString prefix)
        {
            return {Type::App, std::move(service), {}, {}, std::move(prefix)};
        }
        [[nodiscard]] static Kind browser(QString name, QString appBundleID, QString prefix)
        {
            return {Type::Browser, {}, std::move(name), std::move(appBundleID), std::move(prefix)};
        }
        friend bool operator==(const Kind&, const Kind&) = default;
    };

    struct Match {
        QString service;
        BrowserTabs::Page page;
        friend bool operator==(const Match&, const Match&) = default;
    };

    [[nodiscard]] static std::span<const AppRow> conferenceApps();
    [[nodiscard]] static std::span<const BrowserRow> browsers();
    [[nodiscard]] static std::span<const HostRow> conferenceHosts();
    [[nodiscard]] static std::span<const TitleRow> conferenceTitles();
    [[nodiscard]] static const QStringList& meetingSubdomains();
    [[nodiscard]] static const QStringList& titlePrefixes();

    // Whether the identity key matches a table key under the rule above (both lower case).
    [[nodiscard]] static bool keyMatches(const QString& key, const QString& tableKey);

    [[nodiscard]] static Kind classify(const QString& bundleID);
    [[nodiscard]] static std::optional<QString> conferenceService(const QString& host);
    [[nodiscard]] static std::optional<QString> conferenceServiceForTitle(const QString& title);
    // The first page whose address is a call, else the first whose title is.
    [[nodiscard]] static std::optional<Match> conferencePage(const QList<BrowserTabs::Page>& pages);
};

}  // namespace corvane
