/*
 * Decides whether this process becomes the listening instance or passes its arguments to one that
 * already runs. claim checks the socket's folder, takes a file lock, tries forward and, if nobody
 * answers, calls listen. On the listening side accept vets each connection and read collects one
 * length-prefixed JSON message, then emits received. The lock covers the whole decision, so the
 * order inside claim matters.
 */
#include "app/SingleInstance.h"

#include "foundation/AppPaths.h"
#include "foundation/FileWrites.h"
#include "foundation/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QtEndian>

#include <QScopeGuard>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

constexpr int connectTimeout = 2000;

// The folder must be ours and closed to others before a socket in it can be trusted.
bool preparePrivateFolder(const QString& folder)
{
    if (!QDir().mkpath(folder))
        return false;
    struct stat info {};
    // lstat does not follow links, so a symbolic link at this path fails the directory test even
    // when it points to a folder of ours.
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid())
        return false;
    // The mask keeps the group and other bits: 0755 leaves 0055, so the mode is changed to 0700,
    // while 0700 leaves 0 and needs no change.
    return (info.st_mode & 0077) == 0 || ::chmod(QFile::encodeName(folder).constData(), 0700) == 0;
}

// The kernel's word on who is at the other end; a same-user check beside the folder's mode.
bool peerIsThisUser(const QLocalSocket& socket)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::getuid();
}

}  // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent) : QObject(parent), m_socketPath(std::move(socketPath))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString base = !runtime.isEmpty() && QFileInfo(runtime).isDir() ? runtime : AppPaths::temporaryFolder();
    return base + u"/corvane/instance"_s;
}

QByteArray SingleInstance::encode(const QStringList& arguments)
{
    const QByteArray body = QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
    QByteArray message(4, '\0');
    // With no arguments the body is "[]", so the message is the bytes 00 00 00 02 followed by
    // those two characters.
    qToBigEndian<quint32>(quint32(body.size()), message.data());
    return message + body;
}

SingleInstance::Role SingleInstance::claim(const QStringList& arguments)
{
    const QString folder = QFileInfo(m_socketPath).path();
    if (!preparePrivateFolder(folder)) {
        Log::error(u"app: the instance socket's folder is not private: %1"_s.arg(folder));
        return Role::Failed;
    }
    // Two launches at once take turns, so exactly one of them ends up listening.
    const Result<int> opened = openForWriting(m_socketPath + u".lock"_s, WriteOpening::InPlace);
    const int lock = opened ? opened.value() : -1;
    // Blocks until a launch that holds the lock has finished its own claim.
    if (lock >= 0)
        ::flock(lock, LOCK_EX);
    // Closing the descriptor drops the lock on each return path, after forward or listen has
    // finished.
    const auto unlock = qScopeGuard([lock] {
        if (lock >= 0)
            ::close(lock);
    });
    // Asked first: listening would replace the socket of an instance that runs.
    if (forward(arguments))
        return Role::Forwarded;
    // Nobody answers: no instance runs, or a crashed one left its socket behind.
    removeFile(m_socketPath);
    if (listen())
        return Role::Primary;
    Log::error(u"app: could not listen on the instance socket"_s);
    return Role::Failed;
}

bool SingleInstance::listen()
{
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_socketPath)) {
        delete server;
        return false;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

bool SingleInstance::forward(const QStringList& arguments)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(connectTimeout))
        return false;
    socket.write(encode(arguments));
    // The wait also returns false when nothing is left to write, so an empty buffer counts as sent
    // too.
    const bool sent = socket.waitForBytesWritten(connectTimeout) || socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(connectTimeout);
    return sent;
}

void SingleInstance::release()
{
    if (!m_server)
        return;
    m_server->close();
    delete m_server;
    m_server = nullptr;
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

void SingleInstance::accept()
{
    // One signal may stand for several waiting connections. m_server is tested again each round
    // because read emits received, and a receiver may call release, which deletes the server.
    while (QLocalSocket* socket = m_server ? m_server->nextPendingConnection() : nullptr) {
        if (!peerIsThisUser(*socket)) {
            Log::error(u"app: refused an instance message from another user"_s);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes that came in before readyRead was connected would not be announced again, so they
        // are read here.
        if (socket->bytesAvailable() > 0)
            read(socket);
    }
}

void SingleInstance::read(QLocalSocket* socket)
{
    // May run several times for one message. The header is only peeked at until the whole message
    // is there, so a partial arrival leaves the buffer as it was and the next call starts over.
    if (socket->bytesAvailable() < 4)
        return;
    const QByteArray header = socket->peek(4);
    const quint32 length = qFromBigEndian<quint32>(header.constData());
    // Judged by the announced length, before waiting for the body.
    if (length > maximumMessage) {
        Log::error(u"app: dropped an instance message of %1 bytes"_s.arg(length));
        socket->abort();
        return;
    }
    // A body of 2 bytes needs 6 in the buffer.
    if (socket->bytesAvailable() < 4 + qint64(length))
        return;
    socket->read(4);
    const QByteArray body = socket->read(length);
    socket->disconnectFromServer();
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isArray())
        return;
    QStringList arguments;
    for (const QJsonValue& value : document.array()) {
        // Entries that are not strings are skipped; an empty array still emits received, with an
        // empty list.
        if (value.isString())
            arguments.append(value.toString());
    }
    Q_EMIT received(arguments);
}

}  // namespace corvane
