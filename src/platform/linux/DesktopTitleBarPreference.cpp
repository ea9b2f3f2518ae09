/*
 * Asks the settings portal for the title bar's double-click action over D-Bus without blocking,
 * and falls back to GSettings while no portal value is held. The constructor starts the first
 * read(); its reply lands in m_portalValue through take(), and portalAnswer() follows.
 * doubleClickAction() answers from what is already held and then starts the read that serves the
 * next call.
 */
#include "platform/linux/DesktopTitleBarPreference.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <gio/gio.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

const QString portalService = u"org.freedesktop.portal.Desktop"_s;
const QString portalPath = u"/org/freedesktop/portal/desktop"_s;
const QString settingsInterface = u"org.freedesktop.portal.Settings"_s;

// The portal wraps values in variants, the older Read twice.
QVariant unwrapped(QVariant value)
{
    // Stops at the first value that is not a variant: a string wrapped twice takes two rounds. The
    // bound of 4 keeps a deeply nested reply from holding the loop.
    for (int depth = 0; depth < 4 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    return value;
}

}  // namespace

DesktopTitleBarPreference::DesktopTitleBarPreference(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus))
{
    if (!m_bus.isConnected()) {
        // With no bus nothing will ever reply, so this counts as answered from the start and
        // doubleClickAction() goes to GSettings each time.
        m_answered = true;
        return;
    }
    read(false);
}

DesktopTitleBarPreference::~DesktopTitleBarPreference() = default;

void DesktopTitleBarPreference::read(bool legacy)
{
    m_reading = true;
    // ReadOne came with version 2 of the interface; Read is the older form every portal has.
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       legacy ? u"Read"_s : u"ReadOne"_s);
    call << QString::fromLatin1(settingsNamespace) << QString::fromLatin1(settingsKey);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, legacy] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            take(reply.arguments().constFirst());
        } else if (!legacy && reply.errorName() == u"org.freedesktop.DBus.Error.UnknownMethod"_s) {
            // The retry leaves m_reading true and m_answered false, so callers see one question
            // until Read has replied too. The legacy flag stops a second retry.
            read(true);
            return;
        } else if (reply.errorName() == u"org.freedesktop.portal.Error.NotFound"_s
                   || reply.errorName() == u"org.freedesktop.DBus.Error.ServiceUnknown"_s) {
            m_portalValue.reset();  // the key or the portal is gone: the store decides
        }
        // Reached after other errors too, such as the 2000 ms timeout; those leave the last known
        // portal value in place.
        m_answered = true;
        m_reading = false;
        Q_EMIT portalAnswer();
    });
}

void DesktopTitleBarPreference::take(const QVariant& value)
{
    const QVariant plain = unwrapped(value);
    // A reply of another type is ignored and the earlier value stays.
    if (plain.metaType() == QMetaType::fromType<QString>())
        m_portalValue = plain.toString();
}

std::optional<QString> DesktopTitleBarPreference::doubleClickAction()
{
    // Copied before the new read starts, so this call returns the older value. The m_reading check
    // keeps quick calls from piling up questions.
    const std::optional<QString> action = m_portalValue ? m_portalValue : gsettingsTitleBarAction();
    if (m_bus.isConnected() && !m_reading)
        read(false);
    return action;
}

std::optional<QString> gsettingsTitleBarAction()
{
    // Looked up first: GSettings aborts the program on a schema that is not installed.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return std::nullopt;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, DesktopTitleBarPreference::settingsNamespace, TRUE);
    if (!schema)
        return std::nullopt;
    std::optional<QString> action;
    // Checked because GSettings also aborts on a key that the installed schema lacks.
    if (g_settings_schema_has_key(schema, DesktopTitleBarPreference::settingsKey)) {
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        gchar* value = g_settings_get_string(settings, DesktopTitleBarPreference::settingsKey);
        if (value)
            action = QString::fromUtf8(value);
        g_free(value);
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return action;
}

}  // namespace corvane
