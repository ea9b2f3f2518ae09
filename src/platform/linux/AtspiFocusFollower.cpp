/*
 * Turns signals from the accessibility bus into updates of the shared AtspiFocusRecord. begin()
 * connects, subscribes and registers; after that stateChanged() reports a gained focus to the
 * record first and sends its questions afterwards, since the record drops answers about an object
 * it does not hold as the focus. Replies arrive through watchers on the follower's thread, matched
 * by service and path, and for the caret by a question number too. Browser addresses are read
 * apart from that, with blocking calls on a one-thread pool that shares the bus connection and a
 * request counter with the follower.
 */
#include "platform/linux/AtspiFocusFollower.h"

#include "foundation/Log.h"
#include "platform/BrowserTabs.h"
#include "platform/linux/AtspiFocusRecord.h"
#include "platform/linux/AtspiReader.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QUuid>

#include <atspi/atspi-constants.h>

#include <atomic>
#include <deque>
#include <memory>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Bounds each blocking RegisterEvent call in begin(). Three events with one retry each can hold
// the thread for 3 x 2 x 2 = 12 seconds at worst.
constexpr int setUpTimeoutMilliseconds = 2000;
// A program that does not answer within this long leaves its element unknown.
constexpr int questionTimeoutMilliseconds = 1000;

// The answers about one object, gathered as they come.
struct Question {
    QString service;
    QString path;
    // Must equal the number of questions ask() sends: the record is answered when this reaches
    // zero, so a larger start would never answer and a smaller one would answer before the last
    // reply.
    int pending = 3;
    // Tells "not editable" from "unknown": if all questions fail, the record gets nullopt instead
    // of false.
    bool anyAnswer = false;
    bool editable = false;
    bool terminal = false;
};

// Bounds of one address read: a program that answers slowly or shows a huge tree costs this much at most.
constexpr int addressReadMilliseconds = 3000;
// Elements compared with the frame role on the way up: the focused one and 31 ancestors. It also
// ends the walk if the parents form a circle.
constexpr int ancestorLimit = 32;
constexpr int searchBudget = 400;     // elements of the frame examined for its address bar
// The frame's children are level 1; an element at level 12 is still examined, but its children are
// not queued.
constexpr int searchDepth = 12;       // levels below the frame

// Serves both directions: a document met on the way up makes the focus count as web content, one
// met on the way down closes off its whole subtree.
bool isDocument(uint role)
{
    return role == ATSPI_ROLE_DOCUMENT_WEB || role == ATSPI_ROLE_DOCUMENT_FRAME || role == ATSPI_ROLE_EMBEDDED
           || role == ATSPI_ROLE_INTERNAL_FRAME;
}

// The address shown in the frame of the focused object, when that object is (in) a web document: the
// first entry of the frame, breadth first, outside every document, whose text is a web address.
void readFrameAddress(AtspiReader& reader, const QString& service, const QString& focused)
{
    std::optional<uint> role = reader.role(focused);
    // The focused object may be the document itself, so it is tested before its ancestors are.
    bool inDocument = role && isDocument(*role);
    QString frame;
    QString at = focused;
    for (int level = 0; level < ancestorLimit && role && frame.isEmpty(); ++level) {
        if (*role == ATSPI_ROLE_FRAME) {
            frame = at;
            break;
        }
        // The reader gives no parent when the next one up belongs to another service, so the walk
        // stays within this application.
        const std::optional<QString> up = reader.parent(at);
        if (!up)
            return;
        at = *up;
        role = reader.role(at);
        // Once set this stays set, since the frame above a document is not a document itself.
        inDocument = inDocument || (role && isDocument(*role));
    }
    if (frame.isEmpty() || !inDocument)
        return;
    // The address is remembered under this title, so without one the search would have nothing to
    // file its result under.
    const QString title = reader.name(frame);
    if (title.isEmpty())
        return;

    std::deque<std::pair<QString, int>> queue;
    for (const QString& child : reader.children(frame))
        queue.emplace_back(child, 1);
    // Skipped elements count towards the budget too, so a frame full of unanswering or document
    // children still ends after 400.
    for (int examined = 0; !queue.empty() && examined < searchBudget && !reader.stopped(); ++examined) {
        // A copy, not a reference: pop_front() destroys the queue's element.
        const auto [path, depth] = queue.front();
        queue.pop_front();
        const std::optional<uint> childRole = reader.role(path);
        if (!childRole || isDocument(*childRole))
            continue;  // page content is never searched
        // Browsers' address bars are entries; some toolkits call a one-line field text.
        if (*childRole == ATSPI_ROLE_ENTRY || *childRole == ATSPI_ROLE_TEXT) {
            // An entry whose text is no web address, such as a search field, does not end the
            // search; the next queued element is tried.
            if (const std::optional<QUrl> url = BrowserAddresses::fromAddressBar(reader.text(path))) {
                const std::int32_t pid = reader.pid();
                if (pid > 0)
                    BrowserAddresses::shared().remember(pid, service, title, *url);
                // The first address ends the search even when the pid is unknown and nothing could
                // be remembered.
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
    // Raised by readAddress() for each new request and by the destructor. A read whose own number
    // differs from it is superseded. The worker's task holds a shared pointer to it, so it needs
    // no access to the follower.
    std::atomic<quint64> latest{0};
};

// Qt looks connections up by name within the process, so the random part gives each follower a
// connection of its own.
AtspiFocusFollower::AtspiFocusFollower(AtspiFocusRecord& record)
    : m_record(record), m_connectionName(u"corvane-focus-"_s + QUuid::createUuid().toString(QUuid::Id128)),
      m_addressReads(std::make_shared<AddressReads>())
{
    // With one thread, a newer read starts only when the one before it has returned, so two reads
    // never search at the same time.
    m_addressWorker.setMaxThreadCount(1);
}

AtspiFocusFollower::~AtspiFocusFollower()
{
    // Supersedes the running read and any queued ones, so that the wait below lasts no longer than
    // the question already sent.
    ++m_addressReads->latest;
    m_addressWorker.waitForDone();
    if (m_bus) {
        // Qt closes a connection only when no QDBusConnection refers to it any more, so this
        // reference goes before the disconnect by name.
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
    // Empty service and path match any sender, and the argument match leaves state changes other
    // than "focused" to the bus to filter. The slots are connected before the registration below,
    // so events that start at once are not missed.
    m_bus->connect({}, {}, u"org.a11y.atspi.Event.Object"_s, u"StateChanged"_s, {u"focused"_s}, {}, this,
                   SLOT(stateChanged(QDBusMessage)));
    m_bus->connect({}, {}, u"org.a11y.atspi.Event.Window"_s, u"Deactivate"_s, this,
                   SLOT(windowDeactivated(QDBusMessage)));
    m_bus->connect(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s, u"org.freedesktop.DBus"_s,
                   u"NameOwnerChanged"_s, this, SLOT(nameOwnerChanged(QString, QString, QString)));
    m_bus->connect({}, {}, u"org.a11y.atspi.Event.Object"_s, u"TextCaretMoved"_s, this,
                   SLOT(caretMoved(QDBusMessage)));

    // The applications send these events only while someone has registered for them.
    bool registered = true;
    for (const QString& event :
         {u"object:state-changed:focused"_s, u"window:deactivate"_s, u"object:text-caret-moved"_s}) {
        QDBusMessage call = QDBusMessage::createMethodCall(u"org.a11y.atspi.Registry"_s,
                                                           u"/org/a11y/atspi/registry"_s,
                                                           u"org.a11y.atspi.Registry"_s, u"RegisterEvent"_s);
        call << event << QStringList() << QString();
        // QDBus::Block runs no event loop while it waits, so the slots above first run after
        // begin() has returned, when m_followsCaret is settled.
        QDBusMessage reply = m_bus->call(call, QDBus::Block, setUpTimeoutMilliseconds);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            // An older registry takes the event name alone.
            call.setArguments({event});
            reply = m_bus->call(call, QDBus::Block, setUpTimeoutMilliseconds);
        }
        const bool answered = reply.type() == QDBusMessage::ReplyMessage;
        // Without the caret's moves what precedes it would go stale: it is left unknown; the focus still counts.
        if (event == u"object:text-caret-moved"_s)
            m_followsCaret = answered;
        else
            registered = registered && answered;
    }
    if (!registered) {
        Log::info(u"focus: the accessibility registry refused the focus events; every paste goes ahead"_s);
        return;
    }
    // Reached only when both focus events were accepted; on the early returns isListening() stays
    // false.
    m_record.setListening();
}

void AtspiFocusFollower::stateChanged(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    // The first argument names the state, the second is 1 when it was gained and 0 when it was
    // lost.
    if (arguments.size() < 2 || arguments.at(0).toString() != u"focused"_s)
        return;
    if (arguments.at(1).toInt() != 0) {
        // A known process goes into the record together with the focus; otherwise it follows
        // through processAnswer(), and until then the focus has no pid.
        const auto process = m_processes.constFind(message.service());
        // Has to precede the questions: caretAsked() returns 0 for an object that is not yet the
        // focus, and no caret question would be sent.
        m_record.focusGained(message.service(), message.path(),
                             process != m_processes.cend() ? std::optional(*process) : std::nullopt);
        if (process == m_processes.cend())
            askProcess(message.service());
        ask(message.service(), message.path());
        askBeforeCaret(message.service(), message.path(), std::nullopt);
        // Runs for every gained focus, web or not, so a read for the previous focus is superseded
        // in either case.
        readAddress(message.service(), message.path());
    } else {
        // If the new object's gain arrives before the old one's loss, the record ignores the loss
        // because the path no longer matches.
        m_record.focusLost(message.service(), message.path());
    }
}

void AtspiFocusFollower::windowDeactivated(const QDBusMessage& message)
{
    // The event's path is that of the window, not of the focused object, so an empty path is
    // passed to match by service alone.
    m_record.focusLost(message.service(), {});
}

void AtspiFocusFollower::nameOwnerChanged(const QString& name, const QString&, const QString& newOwner)
{
    // An empty new owner means that the name has left the bus. What is kept under it goes too, so
    // the hash holds no departed applications.
    if (newOwner.isEmpty()) {
        m_processes.remove(name);
        m_record.focusLost(name, {});
        BrowserAddresses::shared().forget(name);
    }
}

void AtspiFocusFollower::caretMoved(const QDBusMessage& message)
{
    // (kind, detail1 = the caret's new offset, detail2, any data, properties)
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2)
        return;
    // The event already carries the offset, which saves the CaretOffset question.
    askBeforeCaret(message.service(), message.path(), arguments.at(1).toInt());
}

void AtspiFocusFollower::askBeforeCaret(const QString& service, const QString& path, std::optional<int> offset)
{
    if (!m_followsCaret)
        return;
    // Each question takes a new number, and the record accepts an answer only under the latest
    // one. When the caret moves twice quickly, a late reply to the first move is dropped.
    const quint64 question = m_record.caretAsked(service, path);
    if (question == 0)
        return;  // not the focused object
    const auto answer = [this, service, path, question](std::optional<QString> before) {
        m_record.caretAnswer(service, path, question, std::move(before));
    };
    // Nothing precedes offset 0, so the answer is an empty string without asking the program;
    // nullopt would mean unknown.
    if (offset && *offset <= 0) {
        answer(QString());  // the start of the text
        return;
    }
    // Every outcome of a reply has to end in answer() or in a new question, because the record
    // counts the caret as asked until its latest question is answered.
    const auto onReply = [this, answer](QDBusPendingCallWatcher* watcher, auto use) {
        // The follower is the context of the connection and the watcher's parent, so no reply is
        // handled after it is destroyed.
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [answer, use](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusMessage reply = w->reply();
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                answer(std::nullopt);  // no text interface, or no answer in time
                return;
            }
            use(reply.arguments().constFirst());
        });
    };
    // Two steps when the offset is unknown: a reply of 5 to CaretOffset calls this method again
    // with 5, which takes a new question number and goes on to GetText.
    if (!offset) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
        call << u"org.a11y.atspi.Text"_s << u"CaretOffset"_s;
        onReply(new QDBusPendingCallWatcher(m_bus->asyncCall(call, questionTimeoutMilliseconds), this),
                [this, service, path, answer](const QVariant& value) {
                    bool known = false;
                    // Properties.Get wraps its result in a variant, hence the unwrapping. A value
                    // that is no number leaves known false and counts as unknown.
                    const int caret = value.value<QDBusVariant>().variant().toInt(&known);
                    if (!known || caret < 0)
                        answer(std::nullopt);
                    else if (caret == 0)
                        answer(QString());
                    else
                        askBeforeCaret(service, path, caret);
                });
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, u"org.a11y.atspi.Text"_s, u"GetText"_s);
    // The end offset is exclusive: for a caret at 5 this asks for 4 to 5, the one character before
    // it. The minus binds tighter than the stream operator.
    call << *offset - 1 << *offset;
    onReply(new QDBusPendingCallWatcher(m_bus->asyncCall(call, questionTimeoutMilliseconds), this),
            [answer](const QVariant& value) { answer(value.toString()); });
}

void AtspiFocusFollower::readAddress(const QString& service, const QString& path)
{
    // The number is taken before the task is queued. If requests 7, 8 and 9 come quickly while 7
    // is running, 7 stops at its next question, 8 asks nothing and 9 is read.
    const quint64 request = ++m_addressReads->latest;
    // Captures copies and not the follower itself, since the task runs on the pool's thread.
    m_addressWorker.start([reads = m_addressReads, bus = *m_bus, service, path, request] {
        AtspiReader reader(bus, service, addressReadMilliseconds,
                           [&reads, request] { return reads->latest.load() != request; });
        readFrameAddress(reader, service, path);
    });
}

void AtspiFocusFollower::askProcess(const QString& service)
{
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                                       u"org.freedesktop.DBus"_s, u"GetConnectionUnixProcessID"_s);
    call << service;
    auto* watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(call, questionTimeoutMilliseconds), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, service](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        // A failure stores nothing, so the next focus in that application asks again.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        const qint64 pid = reply.arguments().constFirst().toUInt();
        m_processes.insert(service, pid);
        // Matched by service alone, so the answer still counts when the focus has moved to another
        // object of the same application.
        m_record.processAnswer(service, pid);
    });
}

void AtspiFocusFollower::ask(const QString& service, const QString& path)
{
    // Shared by the three reply handlers and freed with the last of them. They all run on the
    // follower's thread, so the counter needs no lock.
    auto question = std::make_shared<Question>();
    question->service = service;
    question->path = path;
    const auto send = [&](const QString& method, auto onReply) {
        const QDBusMessage call = QDBusMessage::createMethodCall(service, path, atspiAccessibleInterface, method);
        auto* watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(call, questionTimeoutMilliseconds), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, question, onReply](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusMessage reply = w->reply();
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                question->anyAnswer = true;
                // onReply stands left of the || so that it runs even when editable is already
                // true: the handler for GetRole also sets the terminal flag.
                question->editable = onReply(reply.arguments().constFirst()) || question->editable;
            }
            // Failed and timed-out replies count down too, so the record gets its one answer after
            // about a second at the latest. One positive reply is enough for editable, even if the
            // other two fail.
            if (--question->pending == 0) {
                m_record.answer(question->service, question->path,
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
        // ATSPI_STATE_EDITABLE is 7, so this tests mask 0x80 in word 0. The size check makes an
        // empty or unreadable reply count as not editable.
        return words.size() > bit / 32 && (words.at(bit / 32) & (1u << (bit % 32))) != 0;
    });
    send(u"GetInterfaces"_s, [](const QVariant& value) {
        return value.toStringList().contains(u"org.a11y.atspi.EditableText"_s);
    });
}

}  // namespace corvane
