#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <memory>
#include <optional>

class QDBusMessage;

namespace corvane {

class AtspiFocusRecord;

// The focus inspector's side on its own thread, reporting to the focus record: its own connection to
// the accessibility bus, the focus, window and bus-name events, and the one question asked of each
// newly focused object. What precedes the caret of the focused object is asked at the focus and again
// at each move of its caret (the caret events), so that it is known when a dictation is pasted there.
// When the focus lands in a web document, the address bar of the document's frame (an entry of the
// frame outside any document) is read on a worker of its own and remembered in
// BrowserAddresses::shared() by the program's pid and the frame's name; only the latest focus is read,
// and the answers for the paste never wait on it.
class AtspiFocusFollower final : public QObject {
    Q_OBJECT

public:
    explicit AtspiFocusFollower(AtspiFocusRecord& record);
    ~AtspiFocusFollower() override;

    // Connects and registers for the events; runs on the follower's thread.
    void begin();

private Q_SLOTS:
    void stateChanged(const QDBusMessage& message);
    void windowDeactivated(const QDBusMessage& message);
    void nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);
    void caretMoved(const QDBusMessage& message);

private:
    void ask(const QString& service, const QString& path);
    // Asks the bus for the process of an application not asked before.
    void askProcess(const QString& service);
    // Asks for the character before the caret at offset, or first for the caret's offset when none is given.
    void askBeforeCaret(const QString& service, const QString& path, std::optional<int> offset);
    void readAddress(const QString& service, const QString& path);

    struct AddressReads;

    AtspiFocusRecord& m_record;
    QString m_connectionName;
    std::optional<QDBusConnection> m_bus;
    std::shared_ptr<AddressReads> m_addressReads;
    QThreadPool m_addressWorker;  // one thread; waited for before the connection goes
    bool m_followsCaret = false;  // the registry sends the caret's moves
    QHash<QString, qint64> m_processes;  // of the applications on the bus, by name, while they are on it
};

}  // namespace corvane
