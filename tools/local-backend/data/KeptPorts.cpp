#include "data/KeptPorts.h"

#include "foundation/FileWrites.h"
#include "foundation/RegularFile.h"

namespace corvane::localbackend {

namespace {

QString portsPath(const QString& folder)
{
    return folder + QStringLiteral("/ports");
}

}  // namespace

std::optional<KeptPorts> KeptPorts::read(const QString& folder)
{
    Result<RegularFile> file = RegularFile::open(portsPath(folder));
    if (!file)
        return std::nullopt;
    const Result<QByteArray> text = file.value().readAll(256);
    if (!text)
        return std::nullopt;
    KeptPorts ports;
    for (const QByteArray& line : text.value().split('\n')) {
        const qsizetype equals = line.indexOf('=');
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
    if (ports.http == 0)
        return std::nullopt;
    return ports;
}

bool KeptPorts::write(const QString& folder, QString* error) const
{
    const QByteArray text = "port=" + QByteArray::number(http) + "\nrealtime_port=" + QByteArray::number(realtime) + '\n';
    Result<AtomicFileWriter> writer = AtomicFileWriter::begin(portsPath(folder), 0600);
    Result<Done> done = writer ? writer.value().write(text) : Result<Done>(writer.error());
    if (done)
        done = writer.value().commit();
    if (!done)
        *error = QStringLiteral("cannot keep the ports in %1: %2").arg(portsPath(folder), done.error().detail);
    return bool(done);
}

}  // namespace corvane::localbackend
