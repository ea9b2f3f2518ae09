/*
 * Keeps the set of other processes that record and turns each new recorder list into start and
 * stop reports. start(), the server's change signal and a poll that renews itself all lead to
 * refreshHolders(), which builds the next set, compares it with the last one and then calls back.
 * Programs already recording are reported by the first refresh inside start().
 */
#include "audio/MicHolders.h"

#include "platform/FrontApplication.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane {

MicHolders::MicHolders(AudioSystem& system, Clock& clock, QObject* parent)
    : QObject(parent), m_system(system), m_clock(clock)
{
}

void MicHolders::start()
{
    if (m_started)
        return;
    m_started = true;
    connect(&m_system, &AudioSystem::recordersChanged, this, &MicHolders::refreshHolders);
    refreshHolders();
    schedulePoll();
}

void MicHolders::schedulePoll()
{
    // The server's change events cover almost everything; the poll catches what they miss.
    m_clock.schedule(pollInterval, this, [this] {
        refreshHolders();
        schedulePoll();
    });
}

void MicHolders::refreshHolders()
{
    const auto own = static_cast<std::int32_t>(getpid());
    QHash<std::int32_t, MicHolder> next;
    for (const AudioSystem::Recorder& recorder : m_system.recorders()) {
        // One program can hold several recorders; its first entry stands for all of them.
        if (recorder.pid < 1 || recorder.pid == own || next.contains(recorder.pid))
            continue;
        // A known process keeps its entry, so name() and its /proc lookup run only when a pid
        // first appears.
        const auto known = m_holders.constFind(recorder.pid);
        next.insert(recorder.pid, known != m_holders.constEnd()
                                      ? *known
                                      : MicHolder{recorder.pid, recorder.appKey, name(recorder.pid, recorder.appName)});
    }
    QList<MicHolder> opened;
    QList<MicHolder> closed;
    for (const MicHolder& holder : std::as_const(next)) {
        if (!m_holders.contains(holder.pid))
            opened << holder;
    }
    for (const MicHolder& holder : std::as_const(m_holders)) {
        if (!next.contains(holder.pid))
            closed << holder;
    }
    // Swapped in before the callbacks, so a callback that asks holders() gets the new set.
    m_holders = std::move(next);
    for (const MicHolder& holder : opened) {
        if (onOpen)
            onOpen(holder);
    }
    for (const MicHolder& holder : closed) {
        if (onClose)
            onClose(holder);
    }
}

QString MicHolders::name(std::int32_t pid, const QString& announcedName)
{
    // The link can't be read once the process is gone; the file name is then empty and the
    // announced name takes over.
    const QString executable = QFileInfo(QFile::symLinkTarget(u"/proc/%1/exe"_s.arg(pid))).fileName();
    if (!executable.isEmpty()) {
        if (const QString fromDesktop = desktopEntryName(executable); !fromDesktop.isEmpty())
            return fromDesktop;
    }
    if (!announcedName.isEmpty())
        return announcedName;
    return executable;
}

}  // namespace corvane
