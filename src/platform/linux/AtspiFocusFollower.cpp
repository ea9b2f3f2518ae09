#include "platform/linux/AtspiFocusFollower.h"

#include "foundation/Log.h"
#include "platform/BrowserTabs.h"
#include "platform/linux/AtspiFocusInspector.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QUuid>

#include <atspi/atspi-constants.h>

#include <atomic>
#include <deque>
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
    bool terminal = false;
};

// Bounds of one address read: a program that answers slowly or shows a huge tree costs this much at most.
constexpr int addressCallTimeoutMilliseconds = 500;
constexpr int addressReadMilliseconds = 3000;
constexpr int ancestorLimit = 32;
constexpr int searchBudget = 400;     // elements of the frame examined for its address bar
constexpr int searchDepth = 12;       // levels below the frame
constexpr int childrenPerElement = 64;

// An object reference, (so), as the bus gives it, plain or inside a variant.
std::optional<std::pair<QString, QString>> reference(QVariant value)
{
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != u"(so)"_s)
        return std::nullopt;
    QString service;
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> service >> path;
    argument.endStructure();
    return std::pair{service, path.path()};
}

// Blocking questions to one program, each bounded, all within one deadline; stops answering once the
// read is superseded by a newer focus.
class AddressReader {
public:
    AddressReader(QDBusConnection bus, QString service, std::function<bool()> superseded)
        : m_bus(std::move(bus)), m_service(std::move(service)), m_superseded(std::move(superseded)),
          m_deadline(addressReadMilliseconds)
    {
    }

    [[nodiscard]] bool stopped() const { return m_failed || m_deadline.hasExpired() || m_superseded(); }

    std::optional<QVariant> call(const QString& path, const QString& interface, const QString& method,
                                 const QList<QVariant>& arguments = {}, const QString& service = {})
    {
        if (stopped())
            return std::nullopt;
        QDBusMessage message = QDBusMessage::createMethodCall(service.isEmpty() ? m_service : service, path, interface, method);
        message.setArguments(arguments);
        const int timeout = static_cast<int>(std::clamp<qint64>(m_deadline.remainingTime(), 1, addressCallTimeoutMilliseconds));
        const QDBusMessage reply = m_bus.call(message, QDBus::Block, timeout);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            // A program that does not answer gets no further questions; a vanished object is no reason.
            if (reply.errorName() == u"org.freedesktop.DBus.Error.NoReply"_s
                || reply.errorName() == u"org.freedesktop.DBus.Error.Timeout"_s)
                m_failed = true;
            return std::nullopt;
        }
        return reply.arguments().constFirst();
    }
    std::optional<QVariant> property(const QString& path, const QString& name)
    {
        return call(path, u"org.freedesktop.DBus.Properties"_s, u"Get"_s, {accessibleInterface, name});
    }

    std::optional<uint> role(const QString& path)
    {
        const std::optional<QVariant> value = call(path, accessibleInterface, u"GetRole"_s);
        return value ? std::optional<uint>(value->toUInt()) : std::nullopt;
    }
    // The parent within the same program; none at the program's root.
    std::optional<QString> parent(const QString& path)
    {
        const std::optional<QVariant> value = property(path, u"Parent"_s);
        const auto found = value ? reference(*value) : std::nullopt;
        if (!found || found->first != m_service || found->second == path
            || found->second == u"/org/a11y/atspi/null"_s)
            return std::nullopt;
        return found->second;
    }
    QString name(const QString& path)
    {
        const std::optional<QVariant> value = property(path, u"Name"_s);
        const QString text = value ? value->value<QDBusVariant>().variant().toString() : QString();
        return text.size() > BrowserAddresses::textLimit ? QString() : text;
    }
    QList<QString> children(const QString& path)
    {
        const std::optional<QVariant> count = property(path, u"ChildCount"_s);
        const int total = count ? count->value<QDBusVariant>().variant().toInt() : 0;
        QList<QString> found;
        for (int i = 0; i < std::min(total, childrenPerElement) && !stopped(); ++i) {
            const std::optional<QVariant> child = call(path, accessibleInterface, u"GetChildAtIndex"_s, {i});
            const auto reached = child ? reference(*child) : std::nullopt;
            if (reached && reached->first == m_service)
                found << reached->second;
        }
        return found;
    }
    QString text(const QString& path)
    {
        const std::optional<QVariant> value = call(path, u"org.a11y.atspi.Text"_s, u"GetText"_s,
                                                   {0, static_cast<int>(BrowserAddresses::textLimit)});
        return value ? value->toString().left(BrowserAddresses::textLimit) : QString();
    }
    std::int32_t pid()
    {
        const std::optional<QVariant> value = call(u"/org/freedesktop/DBus"_s, u"org.freedesktop.DBus"_s,
                                                   u"GetConnectionUnixProcessID"_s, {m_service},
                                                   u"org.freedesktop.DBus"_s);
        return value ? static_cast<std::int32_t>(value->toUInt()) : 0;
    }

private:
    QDBusConnection m_bus;
    QString m_service;
    std::function<bool()> m_superseded;
    QDeadlineTimer m_deadline;
    bool m_failed = false;
};

bool isDocument(uint role)
{
    return role == ATSPI_ROLE_DOCUMENT_WEB || role == ATSPI_ROLE_DOCUMENT_FRAME || role == ATSPI_ROLE_EMBEDDED
           || role == ATSPI_ROLE_INTERNAL_FRAME;
}

// The address shown in the frame of the focused object, when that object is (in) a web document: the
// first entry of the frame, breadth first, outside every document, whose text is a web address.
void readFrameAddress(AddressReader& reader, const QString& service, const QString& focused)
{
    std::optional<uint> role = reader.role(focused);
    bool inDocument = role && isDocument(*role);
    QString frame;
    QString at = focused;
    for (int level = 0; level < ancestorLimit && role && frame.isEmpty(); ++level) {
        if (*role == ATSPI_ROLE_FRAME) {
            frame = at;
            break;
        }
        const std::optional<QString> up = reader.parent(at);
        if (!up)
            return;
        at = *up;
        role = reader.role(at);
        inDocument = inDocument || (role && isDocument(*role));
    }
    if (frame.isEmpty() || !inDocument)
        return;
    const QString title = reader.name(frame);
    if (title.isEmpty())
        return;

    std::deque<std::pair<QString, int>> queue;
    for (const QString& child : reader.children(frame))
        queue.emplace_back(child, 1);
    for (int examined = 0; !queue.empty() && examined < searchBudget && !reader.stopped(); ++examined) {
        const auto [path, depth] = queue.front();
        queue.pop_front();
        const std::optional<uint> childRole = reader.role(path);
        if (!childRole || isDocument(*childRole))
            continue;  // page content is never searched
        // Browsers' address bars are entries; some toolkits call a one-line field text.
        if (*childRole == ATSPI_ROLE_ENTRY || *childRole == ATSPI_ROLE_TEXT) {
            if (const std::optional<QUrl> url = BrowserAddresses::fromAddressBar(reader.text(path))) {
                const std::int32_t pid = reader.pid();
                if (pid > 0)
                    BrowserAddresses::shared().remember(pid, service, title, *url);
                return;
            }
            continue;
        }
        if (depth < searchDepth) {
            for (const QString& child : reader.children(path))
                queue.emplace_back(child, depth + 1);
        }
    }
}

}  // namespace

// Only the newest request is read; older ones stop at their next question.
struct AtspiFocusFollower::AddressReads {
    std::atomic<quint64> latest{0};
};

AtspiFocusFollower::AtspiFocusFollower(AtspiFocusInspector& inspector)
    : m_inspector(inspector), m_connectionName(u"corvane-focus-"_s + QUuid::createUuid().toString(QUuid::Id128)),
      m_addressReads(std::make_shared<AddressReads>())
{
    m_addressWorker.setMaxThreadCount(1);
}

AtspiFocusFollower::~AtspiFocusFollower()
{
    ++m_addressReads->latest;
    m_addressWorker.waitForDone();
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
        readAddress(message.service(), message.path());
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
    if (newOwner.isEmpty()) {
        m_inspector.focusLost(name, {});
        BrowserAddresses::shared().forget(name);
    }
}

void AtspiFocusFollower::readAddress(const QString& service, const QString& path)
{
    const quint64 request = ++m_addressReads->latest;
    m_addressWorker.start([reads = m_addressReads, bus = *m_bus, service, path, request] {
        AddressReader reader(bus, service, [&reads, request] { return reads->latest.load() != request; });
        readFrameAddress(reader, service, path);
    });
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
                                   question->anyAnswer ? std::optional<bool>(question->editable) : std::nullopt,
                                   question->terminal);
            }
        });
    };
    send(u"GetRole"_s, [question](const QVariant& value) {
        const uint role = value.toUInt();
        question->terminal = role == ATSPI_ROLE_TERMINAL;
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
