/*
 * Runs the backend program as a child process and learns from its standard output how to reach it.
 * The constructors end in one that sets up the log and calls start(), which fills in the port, key
 * and URLs; these outlast stop(), so a restart can ask for the same port. Most other methods read
 * files the program writes, namely its log, outbox and SQLite database, and the waits poll them
 * until a deadline. Failures are returned as values, and those of start() also leave a reason in
 * m_error.
 */
#include "support/LocalBackend.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <sys/prctl.h>

namespace corvane::test {

namespace {

constexpr int startTimeoutMs = 30'000;
constexpr int stopTimeoutMs = 15'000;

QString programPath()
{
    return QStringLiteral(CORVANE_LOCAL_BACKEND_PATH);
}

}  // namespace

LocalBackend::LocalBackend() : LocalBackend(Options{}) {}

LocalBackend::LocalBackend(Options options) : LocalBackend(std::move(options), QString()) {}

LocalBackend::LocalBackend(Options options, QString dataFolder)
    : m_options(std::move(options)), m_dataFolder(std::move(dataFolder))
{
    // Append keeps the lines of earlier runs when start() is called again.
    if (m_options.keepLog)
        m_process.setStandardErrorFile(m_folder.filePath(QStringLiteral("backend.log")), QIODevice::Append);
    else
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A test that dies (a sanitizer's abort) takes its backend along: an orphan would hold ctest's
    // output pipe open until the test's time-out.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // Comes last, because the log target and the child modifier take effect only when the process
    // is launched.
    start();
}

LocalBackend::~LocalBackend()
{
    stop();
}

bool LocalBackend::start()
{
    if (isRunning())
        return true;
    m_error.clear();
    if (programPath().isEmpty() || !QFile::exists(programPath())) {
        m_error = QStringLiteral("corvane-local-backend was not built");
        return false;
    }
    if (!m_folder.isValid()) {
        m_error = QStringLiteral("no temporary folder: %1").arg(m_folder.errorString());
        return false;
    }
    // Reuse the port of an earlier run, so that URLs handed out before a restart stay valid.
    QStringList arguments{QStringLiteral("--data"), dataDir(), QStringLiteral("--port"), QString::number(m_port)};
    if (m_options.confirmEmail)
        arguments.append(QStringLiteral("--confirm-email"));
    arguments.append(m_options.extraArguments);
    m_process.start(programPath(), arguments);
    if (!m_process.waitForStarted(startTimeoutMs)) {
        m_error = m_process.errorString();
        return false;
    }

    // The program prints five lines: the port, then publishable_key=, site_url=, url= and realtime_url=.
    const QDeadlineTimer deadline(startTimeoutMs);
    QStringList lines;
    // Lines already buffered are taken before waiting, since waitForReadyRead() reports only new
    // data and would miss them.
    while (lines.size() < 5) {
        if (m_process.canReadLine()) {
            lines.append(QString::fromUtf8(m_process.readLine()).trimmed());
            continue;
        }
        // One deadline covers all five lines. The wait also fails when the program exits, so an
        // early crash is reported without using up the 30 seconds.
        if (deadline.hasExpired() || !m_process.waitForReadyRead(int(deadline.remainingTime()))) {
            m_error = QStringLiteral("the backend did not start (%1)").arg(lines.join(u'|'));
            stop();
            return false;
        }
    }
    // The first run passed port 0; later runs pass the number read here. Text that is no number
    // becomes 0 and is refused below.
    m_port = quint16(lines.value(0).toUInt());
    for (const QString& line : lines) {
        const QString key = line.section(u'=', 0, 0);
        // Takes everything after the first equals sign, so a value may contain more of them:
        // "a=b=c" gives key "a" and value "b=c". The port line has no equals sign and matches no
        // key.
        const QString value = line.section(u'=', 1);
        if (key == QLatin1String("publishable_key"))
            m_publishableKey = value;
        else if (key == QLatin1String("site_url"))
            m_siteUrl = QUrl(value);
        else if (key == QLatin1String("realtime_url"))
            m_realtimeUrl = QUrl(value);
    }
    // Only the port and the key are required; a missing site or realtime URL does not fail the
    // start.
    if (m_port == 0 || m_publishableKey.isEmpty()) {
        m_error = QStringLiteral("unexpected start lines: %1").arg(lines.join(u'|'));
        stop();
        return false;
    }
    return true;
}

QStringList LocalBackend::log() const
{
    QFile file(m_folder.filePath(QStringLiteral("backend.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

bool LocalBackend::waitForLog(const QString& text, int count, int milliseconds) const
{
    const QDeadlineTimer deadline(milliseconds);
    for (;;) {
        const QStringList lines = log();
        // Counts lines, not occurrences: a line that holds the text twice counts once. The log is
        // read before the deadline is checked, so even a wait of 0 milliseconds looks once.
        if (std::count_if(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(text); }) >= count)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
}

bool LocalBackend::stop()
{
    // With nothing running, the answer is that of the last exit, so a second call repeats the
    // result of the first.
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    m_process.terminate();  // SIGTERM
    if (!m_process.waitForFinished(stopTimeoutMs)) {
        // A program that ignores SIGTERM for 15 seconds is killed, and that counts as an unclean
        // end even though it is gone afterwards.
        m_process.kill();
        m_process.waitForFinished(stopTimeoutMs);
        return false;
    }
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

bool LocalBackend::waitForReceivedRecordings(int milliseconds) const
{
    const QDeadlineTimer deadline(milliseconds);
    for (;;) {
        // An unreadable database gives -1, which is not 0, so the wait goes on and does not take
        // it for an empty store.
        if (receivedWaiting() == 0)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
}

qint64 LocalBackend::receivedWaiting() const
{
    // The recordings still waiting are the objects of the backend's "received" store.
    const QByteArray path = QFile::encodeName(QDir(dataDir()).filePath(QStringLiteral("backend.sqlite3")));
    sqlite3* database = nullptr;
    // Stays -1 unless the open, the prepare and the step all succeed.
    qint64 waiting = -1;
    if (sqlite3_open_v2(path.constData(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // The backend may be writing at the same time; a locked database is retried for up to 5
        // seconds before the query fails.
        sqlite3_busy_timeout(database, 5000);
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(database, "SELECT COUNT(*) FROM objects WHERE store = 'received'", -1, &query, nullptr)
                == SQLITE_OK
            && sqlite3_step(query) == SQLITE_ROW)
            waiting = sqlite3_column_int64(query, 0);
        // The statement has to go before the connection, since sqlite3_close() refuses while one
        // is open. Both calls accept null, and the handle needs closing even after a failed open.
        sqlite3_finalize(query);
    }
    sqlite3_close(database);
    return waiting;
}

bool LocalBackend::isRunning() const
{
    // The port stays 0 until the first start lines are read, so a process that has launched but
    // not yet reported does not count as running.
    return m_process.state() == QProcess::Running && m_port != 0;
}

QUrl LocalBackend::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

QString LocalBackend::dataDir() const
{
    return m_dataFolder.isEmpty() ? QDir(m_folder.path()).filePath(QStringLiteral("data")) : m_dataFolder;
}

qint64 LocalBackend::processId() const
{
    return m_process.processId();
}

QList<QJsonObject> LocalBackend::outbox() const
{
    QList<QJsonObject> emails;
    QFile file(QDir(dataDir()).filePath(QStringLiteral("outbox.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return emails;
    while (!file.atEnd()) {
        const QJsonDocument line = QJsonDocument::fromJson(file.readLine());
        // Lines that do not parse as a JSON object are skipped without an error.
        if (line.isObject())
            emails.append(line.object());
    }
    return emails;
}

QString LocalBackend::addOAuthGrant(const QString& email, const QString& clientName, const QStringList& scopes) const
{
    // Runs the program a second time, as a short-lived tool on the same data folder, and returns
    // what it prints.
    QStringList arguments{QStringLiteral("--data"), dataDir(), QStringLiteral("--grant"), email, clientName};
    // All scopes travel as one argument: "a" and "b" are passed as "a b".
    if (!scopes.isEmpty())
        arguments << QStringLiteral("--scopes") << scopes.join(u' ');
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(programPath(), arguments);
    if (!tool.waitForFinished(startTimeoutMs) || tool.exitCode() != 0)
        return {};
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

}  // namespace corvane::test
