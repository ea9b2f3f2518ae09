/*
 * Puts blocking questions to one application on the accessibility bus, within a time budget shared
 * by all calls of a reader. The role, property, child and text methods all go through call(),
 * which asks nothing more once stopped() is true: after the deadline, after a call that got no
 * reply, or when the caller's predicate says the work is superseded. A failed question yields an
 * empty result, so callers can walk a tree without handling errors, but they cannot tell "none"
 * from "not answered" in the lists and strings.
 */
#include "platform/linux/AtspiReader.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMap>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Covers only the question to the session bus; an address from the environment is returned without
// any call.
constexpr int busAddressTimeoutMilliseconds = 2000;

}  // namespace

// Gives an empty string when there is no session bus or it does not answer in time; the follower
// then does not connect at all.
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
        QDBus::Block, busAddressTimeoutMilliseconds);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst().toString();
}

// Unpacks an object reference, a service name with an object path. It accepts both a bare reply
// argument, as from GetChildAtIndex, and one wrapped in a variant, as from Properties.Get.
std::optional<std::pair<QString, QString>> atspiReference(QVariant value)
{
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = value.value<QDBusArgument>();
    // The signature is checked before extraction, because the streaming below takes the types for
    // granted.
    if (argument.currentSignature() != u"(so)"_s)
        return std::nullopt;
    QString service;
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> service >> path;
    argument.endStructure();
    return std::pair{service, path.path()};
}

AtspiReader::AtspiReader(QDBusConnection bus, QString service, int deadlineMilliseconds, std::function<bool()> superseded)
    : m_bus(std::move(bus)), m_service(std::move(service)), m_superseded(std::move(superseded)),
      m_deadline(deadlineMilliseconds)
{
}

bool AtspiReader::stopped() const
{
    // m_failed is never cleared here, so one unanswered call ends the reader's work for good. The
    // predicate may be empty.
    return m_failed || m_deadline.hasExpired() || (m_superseded && m_superseded());
}

std::optional<QVariant> AtspiReader::call(const QString& path, const QString& interface, const QString& method,
                                          const QList<QVariant>& arguments, const QString& service)
{
    if (stopped())
        return std::nullopt;
    QDBusMessage message = QDBusMessage::createMethodCall(service.isEmpty() ? m_service : service, path, interface, method);
    message.setArguments(arguments);
    // Each call gets what is left of the budget, up to the limit for a single call: with 40 ms
    // left it waits at most 40 ms. The lower bound of 1 matters because a negative timeout would
    // mean the D-Bus default.
    const int timeout = static_cast<int>(std::clamp<qint64>(m_deadline.remainingTime(), 1, callTimeoutMilliseconds));
    // An endless deadline reports -1 as its remaining time, which the clamp would turn into 1 ms,
    // so that case takes the full limit.
    const QDBusMessage reply = m_bus.call(message, QDBus::Block, m_deadline.isForever() ? callTimeoutMilliseconds : timeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        // A program that does not answer gets no further questions; a vanished object is no reason.
        if (reply.errorName() == u"org.freedesktop.DBus.Error.NoReply"_s
            || reply.errorName() == u"org.freedesktop.DBus.Error.Timeout"_s)
            m_failed = true;
        return std::nullopt;
    }
    return reply.arguments().constFirst();
}

std::optional<QVariant> AtspiReader::property(const QString& path, const QString& name)
{
    // The result is still wrapped in a QDBusVariant; name(), children() and atspiReference()
    // unwrap it.
    return call(path, u"org.freedesktop.DBus.Properties"_s, u"Get"_s, {atspiAccessibleInterface, name});
}

std::optional<uint> AtspiReader::role(const QString& path)
{
    const std::optional<QVariant> value = call(path, atspiAccessibleInterface, u"GetRole"_s);
    return value ? std::optional<uint>(value->toUInt()) : std::nullopt;
}

std::optional<QString> AtspiReader::parent(const QString& path)
{
    const std::optional<QVariant> value = property(path, u"Parent"_s);
    const auto found = value ? atspiReference(*value) : std::nullopt;
    // An object that names itself as its parent would hold a caller's upward walk in place, and a
    // path in another service could not be asked through this reader's default service.
    if (!found || found->first != m_service || found->second == path || found->second == u"/org/a11y/atspi/null"_s)
        return std::nullopt;
    return found->second;
}

QString AtspiReader::name(const QString& path)
{
    const std::optional<QVariant> value = property(path, u"Name"_s);
    const QString text = value ? value->value<QDBusVariant>().variant().toString() : QString();
    // An overlong name comes back empty rather than cut, unlike text(), which cuts.
    return text.size() > textLimit ? QString() : text;
}

QList<QString> AtspiReader::children(const QString& path)
{
    const std::optional<QVariant> count = property(path, u"ChildCount"_s);
    const int total = count ? count->value<QDBusVariant>().variant().toInt() : 0;
    QList<QString> found;
    // One call for each child, so the count is capped and stopped() is tested every time; a stop
    // halfway returns the children found so far. A negative count gives none.
    for (int i = 0; i < std::min(total, childrenPerElement) && !stopped(); ++i) {
        const std::optional<QVariant> child = call(path, atspiAccessibleInterface, u"GetChildAtIndex"_s, {i});
        const auto reached = child ? atspiReference(*child) : std::nullopt;
        if (reached && reached->first == m_service)
            found << reached->second;
    }
    return found;
}

// Gets all children in a single call with no cap on their number, and keeps those that live in
// other services, which is why each comes with its service name.
QList<std::pair<QString, QString>> AtspiReader::childReferences(const QString& path)
{
    const std::optional<QVariant> value = call(path, atspiAccessibleInterface, u"GetChildren"_s);
    QList<std::pair<QString, QString>> found;
    if (!value || value->userType() != qMetaTypeId<QDBusArgument>())
        return found;
    const QDBusArgument argument = value->value<QDBusArgument>();
    // An array of any other shape gives an empty list instead of being read as references.
    if (argument.currentSignature() != u"a(so)"_s)
        return found;
    argument.beginArray();
    while (!argument.atEnd()) {
        QString service;
        QDBusObjectPath child;
        argument.beginStructure();
        argument >> service >> child;
        argument.endStructure();
        found.emplace_back(service, child.path());
    }
    argument.endArray();
    return found;
}

QList<QString> AtspiReader::allChildren(const QString& path)
{
    QList<QString> found;
    for (const auto& [service, child] : childReferences(path)) {
        if (service == m_service)
            found << child;
    }
    return found;
}

// Gives an empty string both for an object without text and for a failed call.
QString AtspiReader::text(const QString& path)
{
    const std::optional<QVariant> value
        = call(path, u"org.a11y.atspi.Text"_s, u"GetText"_s, {0, static_cast<int>(textLimit)});
    // Cut again here, since the program may return more than the range it was asked for.
    return value ? value->toString().left(textLimit) : QString();
}

QString AtspiReader::documentAddress(const QString& path)
{
    const std::optional<QVariant> value = call(path, u"org.a11y.atspi.Document"_s, u"GetAttributes"_s);
    if (!value || value->userType() != qMetaTypeId<QDBusArgument>())
        return {};
    const QDBusArgument argument = value->value<QDBusArgument>();
    if (argument.currentSignature() != u"a{ss}"_s)
        return {};
    QMap<QString, QString> attributes;
    argument >> attributes;
    // Firefox names it DocURL, Chromium URI; some toolkits URL.
    for (const QString& key : {u"DocURL"_s, u"URI"_s, u"URL"_s}) {
        // An empty or overlong value does not end the search; the next key is tried.
        const QString address = attributes.value(key);
        if (!address.isEmpty() && address.size() <= textLimit)
            return address;
    }
    return {};
}

std::int32_t AtspiReader::pid()
{
    // Asks the bus itself, not the application, hence the explicit service name in place of the
    // default. 0 means that the process is unknown.
    const std::optional<QVariant> value = call(u"/org/freedesktop/DBus"_s, u"org.freedesktop.DBus"_s,
                                               u"GetConnectionUnixProcessID"_s, {m_service}, u"org.freedesktop.DBus"_s);
    return value ? static_cast<std::int32_t>(value->toUInt()) : 0;
}

}  // namespace corvane
