#pragma once

#include "platform/TitleBarPreference.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QVariant>

namespace corvane {

// The double-click action from the settings portal (org.freedesktop.portal.Settings), read without
// waiting when made and again after each use, so a change on the desktop counts from the next double
// click on; while the portal has no answer, or where none runs, from the desktop's own store (GSettings)
// when its schema is installed. Lives on the GUI thread.
class DesktopTitleBarPreference final : public QObject, public TitleBarPreference {
    Q_OBJECT

public:
    explicit DesktopTitleBarPreference(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~DesktopTitleBarPreference() override;

    [[nodiscard]] std::optional<QString> doubleClickAction() override;
    // Whether the portal has answered (with the value or without one) at least once.
    [[nodiscard]] bool portalAnswered() const { return m_answered; }
    // Whether a question to the portal is on its way.
    [[nodiscard]] bool isReading() const { return m_reading; }

    static constexpr const char* settingsNamespace = "org.gnome.desktop.wm.preferences";
    static constexpr const char* settingsKey = "action-double-click-titlebar";

Q_SIGNALS:
    void portalAnswer();

private:
    void read(bool legacy);
    void take(const QVariant& value);

    QDBusConnection m_bus;
    bool m_answered = false;
    bool m_reading = false;
    std::optional<QString> m_portalValue;
};

// The key from GSettings, when the schema is installed; none otherwise.
[[nodiscard]] std::optional<QString> gsettingsTitleBarAction();

}  // namespace corvane
