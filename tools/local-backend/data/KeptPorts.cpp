/*
 * Keeps a backend's two port numbers in a small text file of its data folder. read() tells a first
 * start (no value, no reason) from a file it cannot use (no value, a reason); in the second case
 * setAside() moves that file out of the way under a free name. write() then puts a whole new file
 * in place.
 */
#include "data/KeptPorts.h"

#include "foundation/FileMoves.h"
#include "foundation/FileWrites.h"
#include "foundation/RegularFile.h"

#include <QFileInfo>

#include <cerrno>

namespace corvane::localbackend {

namespace {

// Far above the two lines this program writes.
constexpr qint64 largestFile = 256;
// Bounds the search for a free name in setAside(), which ends with an error once all of them are
// taken.
constexpr int setAsideNames = 100;

}  // namespace

QString KeptPorts::path(const QString& folder)
{
    return folder + QStringLiteral("/ports");
}

std::optional<KeptPorts> KeptPorts::read(const QString& folder, QString* unreadable)
{
    QString ignored;
    // Lets the code below set a reason without checking each time whether the caller asked for
    // one.
    QString& problem = unreadable ? *unreadable : ignored;
    problem.clear();
    Result<RegularFile> file = RegularFile::open(path(folder));
    // A file that is simply not there leaves the reason empty, which is how the caller recognises
    // a first start.
    if (!file) {
        if (file.error().code != ErrorCode::NotFound)
            problem = file.error().detail;
        // A link that leads nowhere is no first start: writing the ports would set it aside unsaid.
        else if (const QFileInfo link(path(folder)); link.isSymLink())
            problem = QStringLiteral("it is a link to %1, which does not exist").arg(link.symLinkTarget());
        return std::nullopt;
    }
    const Result<QByteArray> text = file.value().readAll(largestFile);
    if (!text) {
        problem = text.error().detail;
        return std::nullopt;
    }
    KeptPorts ports;
    for (const QByteArray& line : text.value().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        // Lines that do not parse are skipped, not fatal: "port=70000" and "port=abc" are both
        // ignored. When a key is repeated, the last usable line wins.
        if (equals < 0)
            continue;
        bool ok = false;
        const int value = line.mid(equals + 1).trimmed().toInt(&ok);
        if (!ok || value <= 0 || value > 65535)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        if (key == "port")
            ports.http = value;
        else if (key == "realtime_port")
            ports.realtime = value;
    }
    // Only the main port is required; a missing realtime port stays 0 and the result is still
    // returned.
    if (ports.http == 0) {
        problem = text.value().trimmed().isEmpty() ? QStringLiteral("it is empty")
                                                   : QStringLiteral("it holds no port=N line with a port from 1 to 65535");
        return std::nullopt;
    }
    return ports;
}

QString KeptPorts::setAside(const QString& folder, QString* error)
{
    const QString from = path(folder);
    for (int i = 1; i <= setAsideNames; ++i) {
        const QString to = from + QStringLiteral(".unreadable") + (i > 1 ? QStringLiteral("-%1").arg(i) : QString());
        const Result<Done> moved = moveExclusive(from, to);
        if (moved)
            return to;
        // Only a name already taken is worth another try; any other failure would meet the next
        // name too.
        if (moved.error().status != EEXIST) {
            *error = moved.error().detail;
            return {};
        }
    }
    *error = QStringLiteral("%1 names beside it are taken already").arg(setAsideNames);
    return {};
}

bool KeptPorts::write(const QString& folder, QString* error) const
{
    const QByteArray text = "port=" + QByteArray::number(http) + "\nrealtime_port=" + QByteArray::number(realtime) + '\n';
    Result<AtomicFileWriter> writer = AtomicFileWriter::begin(path(folder), 0600);
    Result<Done> done = writer ? writer.value().write(text) : Result<Done>(writer.error());
    // Committed only after the whole text was written, so a failed write does not replace the
    // ports kept before.
    if (done)
        done = writer.value().commit();
    if (!done)
        *error = QStringLiteral("cannot keep the ports in %1: %2").arg(path(folder), done.error().detail);
    return bool(done);
}

}  // namespace corvane::localbackend
