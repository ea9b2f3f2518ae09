/*
 * Sends each log line either to an installed observer or to standard error and, where the journal
 * socket exists, syslog. The observer lives in a Locked static, so setSink and write may run on
 * different threads.
 */
#include "foundation/Log.h"

#include "foundation/Locked.h"

#include <QFileInfo>

#include <cstdio>
#include <syslog.h>

namespace corvane {
namespace {

Locked<Log::Sink>& sink()
{
    static Locked<Log::Sink> current;
    return current;
}

bool journalRuns()
{
    static const bool runs = QFileInfo::exists(QStringLiteral("/run/systemd/journal/socket"));
    return runs;
}

}  // namespace

void Log::write(Level level, const QString& line)
{
    // get() copies the observer and releases the lock before the call, so an observer may itself
    // log or call setSink without deadlocking.
    const Sink observer = sink().get();
    if (observer) {
        observer(level, line);
        return;
    }
    const QByteArray text = line.toUtf8();
    std::fprintf(stderr, "corvane: %s\n", text.constData());
    if (journalRuns()) {
        const int priority = level == Level::Error ? LOG_ERR : level == Level::Info ? LOG_INFO : LOG_DEBUG;
        syslog(LOG_USER | priority, "%s", text.constData());
    }
}

void Log::setSink(Sink observer)
{
    sink().set(std::move(observer));
}

}  // namespace corvane
