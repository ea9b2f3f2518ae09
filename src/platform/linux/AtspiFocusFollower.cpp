#include "platform/linux/AtspiFocusFollower.h"

#include "foundation/Log.h"
#include "platform/linux/AtspiFocusInspector.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QUuid>

#include <atspi/atspi-constants.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

const QString accessibleInterface = u"org.a11y.atspi.Accessible"_s;
constexpr int setUpTimeoutMilliseconds = 2000;
// A program that does not answer within this long leaves its element unknown.
constexpr int questionTimeoutMilliseconds = 1000;

// The address of the accessibility bus, which is not the session bus.
QString accessibilityBusAddress()
{
    const QString fromEnvironment = qEnvironmentVariable("AT_SPI_BUS_ADDRESS");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        return {};
    const QDBusMessage reply = session.call(
        QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.a11y.Bus"_s, u"GetAddress"_s),
        QDBus::Block, setUpTimeoutMilliseconds);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst().toString();
}

// The answers about one object, gathered as they come.
struct Question {
    QString service;
    QString path;
    int pending = 3;
    bool anyAnswer = false;
    bool editable = false;
};

}  // namespace

AtspiFocusFollower::AtspiFocusFollower(AtspiFocusInspector& inspector)
    : m_inspector(inspector), m_connectionName(u"corvane-focus-"_s + QUuid::createUuid().toString(QUuid::Id128))
{
}

AtspiFocusFollower::~AtspiFocusFollower()
{
    if (m_bus) {
        m_bus.reset();
        QDBusConnection::disconnectFromBus(m_connectionName);
    }
}

void AtspiFocusFollower::begin()
{
    const QString address = accessibilityBusAddress();
    if (address.isEmpty()) {
        Log::info(u"focus: no accessibility bus; every paste goes ahead"_s);
        return;
    }
    m_bus = QDBusConnection::connectToBus(address, m_connectionName);
    if (!m_bus->isConnected()) {
        Log::info(u"focus: the accessibility bus does not answer; every paste goes ahead"_s);
        return;
    }
    m_bus->connect({}, {}, u"org.a11y.atspi.Event.Object"_s, u"StateChanged"_s, {u"focused"_s}, {}, this,
                   SLOT(stateChanged(QDBusMessage)));
    m_bus->connect({}, {}, u"org.a11y.atspi.Event.Window"_s, u"Deactivate"_s, this,
                   SLOT(windowDeactivated(QDBusMessage)));
    m_bus->connect(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s, u"org.freedesktop.DBus"_s,
                   u"NameOwnerChanged"_s, this, SLOT(nameOwnerChanged(QString, QString, QString)));

    // The applications send these events only while someone has registered for them.
    bool registered = true;
    for (const QString& event : {u"object:state-changed:focused"_s, u"window:deactivate"_s}) {
        QDBusMessage call = QDBusMessage::createMethodCall(u"org.a11y.atspi.Registry"_s,
                                                           u"/org/a11y/atspi/registry"_s,
                                                           u"org.a11y.atspi.Registry"_s, u"RegisterEvent"_s);
        call << event << QStringList() << QString();
        QDBusMessage reply = m_bus->call(call, QDBus::Block, setUpTimeoutMilliseconds);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            // An older registry takes the event name alone.
            call.setArguments({event});
            reply = m_bus->call(call, QDBus::Block, setUpTimeoutMilliseconds);
        }
        registered = registered && reply.type() == QDBusMessage::ReplyMessage;
    }
    if (!registered) {
        Log::info(u"focus: the accessibility registry refused the focus events; every paste goes ahead"_s);
        return;
    }
    m_inspector.setListening();
}

void AtspiFocusFollower::stateChanged(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2 || arguments.at(0).toString() != u"focused"_s)
        return;
    if (arguments.at(1).toInt() != 0) {
        m_inspector.focusGained(message.service(), message.path());
        ask(message.service(), message.path());
    } else {
        m_inspector.focusLost(message.service(), message.path());
    }
}

void AtspiFocusFollower::windowDeactivated(const QDBusMessage& message)
{
    m_inspector.focusLost(message.service(), {});
}

void AtspiFocusFollower::nameOwnerChanged(const QString& name, const QString&, const QString& newOwner)
{
    if (newOwner.isEmpty())
        m_inspector.focusLost(name, {});
}

void AtspiFocusFollower::ask(const QString& service, const QString& path)
{
    auto question = std::make_shared<Question>();
    question->service = service;
    question->path = path;
    const auto send = [&](const QString& method, auto onReply) {
        const QDBusMessage call = QDBusMessage::createMethodCall(service, path, accessibleInterface, method);
        auto* watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(call, questionTimeoutMilliseconds), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, question, onReply](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusMessage reply = w->reply();
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                question->anyAnswer = true;
                question->editable = onReply(reply.arguments().constFirst()) || question->editable;
            }
            if (--question->pending == 0) {
                m_inspector.answer(question->service, question->path,
                                   question->anyAnswer ? std::optional<bool>(question->editable) : std::nullopt);
            }
        });
    };
    send(u"GetRole"_s, [](const QVariant& value) {
        const uint role = value.toUInt();
        return role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_PASSWORD_TEXT;
    });
    send(u"GetState"_s, [](const QVariant& value) {
        // Two 32-bit words of state bits; an editable combo box says so here.
        const QList<uint> words = qdbus_cast<QList<uint>>(value);
        const int bit = ATSPI_STATE_EDITABLE;
        return words.size() > bit / 32 && (words.at(bit / 32) & (1u << (bit % 32))) != 0;
    });
    send(u"GetInterfaces"_s, [](const QVariant& value) {
        return value.toStringList().contains(u"org.a11y.atspi.EditableText"_s);
    });
}

}  // namespace corvane
