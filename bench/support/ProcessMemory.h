#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace corvane::bench {

// A field of /proc/self/status (or of another process's, by its id) in kilobytes ("VmRSS:", the
// resident set; "VmHWM:", its peak since the last reset), from the kernel's own accounting; -1 when
// it cannot be read.
inline long statusKilobytes(const char* field, const QString& process = QStringLiteral("self"))
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(qstrlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Starts the peak of the resident set afresh; false where the kernel does not allow it.
inline bool resetPeak()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

}  // namespace corvane::bench
