#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

class QDBusMessage;

namespace corvane {

class AtspiFocusInspector;

// The focus inspector's side on its own thread: its own connection to the accessibility bus, the
// focus, window and bus-name events, and the one question asked of each newly focused object.
class AtspiFocusFollower final : public QObject {
    Q_OBJECT

public:
    explicit AtspiFocusFollower(AtspiFocusInspector& inspector);
    ~AtspiFocusFollower() override;

    // Connects and registers for the events; runs on the follower's thread.
    void begin();

private Q_SLOTS:
    void stateChanged(const QDBusMessage& message);
    void windowDeactivated(const QDBusMessage& message);
    void nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    void ask(const QString& service, const QString& path);

    AtspiFocusInspector& m_inspector;
    QString m_connectionName;
    std::optional<QDBusConnection> m_bus;
};

}  // namespace corvane
