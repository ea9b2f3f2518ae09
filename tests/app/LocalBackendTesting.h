#pragma once

// What the tests of the local backend as the application runs it share: the real backend program in a
// data folder of the test's own, looks at its process, a clock the test moves, the log it writes.
#include "app/LocalBackendProcess.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <functional>
#include <vector>

#include <unistd.h>

namespace corvane::test {

using namespace Qt::StringLiterals;

inline LocalBackendProcess::Settings backendIn(const QString& data)
{
    QProcessEnvironment environment;
    environment.insert(u"CORVANE_LOCAL_BACKEND"_s, QStringLiteral(CORVANE_LOCAL_BACKEND_PATH));
    environment.insert(u"CORVANE_LOCAL_BACKEND_DATA"_s, data);
    return *LocalBackendProcess::fromEnvironment(environment);
}

// Not a zombie: the backend's parent is whatever adopts orphans, which may not collect them. A main
// thread that has ended while others still go (killed, its threads not gone yet) still runs.
inline bool runs(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    if (!text.mid(text.lastIndexOf(')') + 2, 1).contains('Z'))
        return true;
    return QDir(u"/proc/%1/task"_s.arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() > 1;
}

struct Child {
    qint64 pid = 0;
    bool zombie = false;  // ended and never collected: it stays so until this process exits
};

// The children of this process, the ones it has not collected among them.
inline std::vector<Child> children()
{
    std::vector<Child> found;
    const QByteArray parent = QByteArray::number(qint64(::getpid()));
    for (const QString& entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        QFile stat(u"/proc/%1/stat"_s.arg(pid));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');  // state, parent, ...
        if (fields.size() > 1 && fields[1] == parent)
            found.push_back({pid, fields[0] == "Z"});
    }
    return found;
}

// The backend ends after its SIGTERM, not at once.
inline bool endsSoon(qint64 pid)
{
    for (int i = 0; i < 200 && runs(pid); ++i)
        QThread::msleep(50);
    return !runs(pid);
}

inline bool answersOn(int port)
{
    QTcpSocket socket;
    socket.connectToHost(u"127.0.0.1"_s, quint16(port));
    return socket.waitForConnected(2000);
}

inline QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

inline bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The manual clock, keeping every delay it is asked for in order.
class RecordingClock final : public Clock {
public:
    [[nodiscard]] std::uint64_t uptimeNanoseconds() const override { return manual.uptimeNanoseconds(); }
    [[nodiscard]] std::uint64_t continuousNanoseconds() const override { return manual.continuousNanoseconds(); }
    [[nodiscard]] QDateTime now() const override { return manual.now(); }
    TimerId schedule(std::chrono::nanoseconds delay, QObject* context, std::function<void()> fn) override
    {
        delays.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(delay));
        return manual.schedule(delay, context, std::move(fn));
    }
    void cancel(TimerId id) override { manual.cancel(id); }

    ManualClock manual;
    std::vector<std::chrono::milliseconds> delays;
};

// The log lines of the application while it lives.
class LogLines {
public:
    LogLines()
    {
        Log::setSink([this](Log::Level, const QString& line) { lines << line; });
    }
    ~LogLines() { Log::setSink({}); }
    [[nodiscard]] QString joined() const { return lines.join(u'\n'); }
    [[nodiscard]] qsizetype containing(const QString& part) const
    {
        return std::count_if(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(part); });
    }

    QStringList lines;
};

// Time moves on the watch's clock alone, in small steps, while the backend starts for real.
inline bool driveUntil(RecordingClock& clock, const std::function<bool()>& done)
{
    for (QDeadlineTimer deadline(60000); !deadline.hasExpired(); QTest::qWait(20)) {
        if (done())
            return true;
        clock.manual.advance(std::chrono::milliseconds(50));
    }
    return done();
}

// The state letter of the process (R, S, T when stopped, Z when ended and not collected); 0 when gone.
inline char stateOf(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const qsizetype state = text.lastIndexOf(')') + 2;
    return state >= 2 && state < text.size() ? text[state] : char(0);
}

}  // namespace corvane::test
