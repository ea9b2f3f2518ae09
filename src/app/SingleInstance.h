#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace corvane {

// One running application per user. The first process listens on a local socket that only its user
// can reach; a later launch hands its arguments (a link, or none) to it and exits. Main thread only.
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    enum class Role { Primary, Forwarded, Failed };

    // A message larger than this is dropped unread: a link is a few hundred bytes.
    static constexpr qint64 maximumMessage = 64 * 1024;

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // "corvane/instance" in the user's runtime folder (mode 0700 by the XDG rules), else in the
    // application's private temporary folder.
    [[nodiscard]] static QString defaultSocketPath();

    // Listens when no instance runs; otherwise sends arguments to the running one. A socket left by a
    // crashed instance is replaced.
    [[nodiscard]] Role claim(const QStringList& arguments);
    // Stops listening, so that a new instance started now becomes the primary.
    void release();
    [[nodiscard]] bool isListening() const;

    // The message format, exposed for tests: a 4-byte big-endian length, then the arguments as JSON.
    [[nodiscard]] static QByteArray encode(const QStringList& arguments);

Q_SIGNALS:
    // Another launch's arguments; empty when it was started without any.
    void received(const QStringList& arguments);

private:
    [[nodiscard]] bool listen();
    [[nodiscard]] bool forward(const QStringList& arguments);
    void accept();
    void read(QLocalSocket* socket);

    QString m_socketPath;
    QLocalServer* m_server = nullptr;
};

}  // namespace corvane
