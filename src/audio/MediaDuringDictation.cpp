#include "audio/MediaDuringDictation.h"

#include "audio/MediaWhileDictating.h"

#include <QCoreApplication>
#include <QPointer>

namespace corvane {

MediaDuringDictation::MediaDuringDictation(AudioSystem& system, Defaults& defaults, QObject* parent)
    : QObject(parent), m_system(system), m_defaults(defaults)
{
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &MediaDuringDictation::end);
}

MediaDuringDictation::~MediaDuringDictation()
{
    end();
}

void MediaDuringDictation::begin()
{
    if (m_mutedDevice)
        return;
    if (currentMediaWhileDictating(m_defaults) != MediaWhileDictating::Mute)
        return;
    const std::optional<AudioSystem::OutputDevice> output = m_system.defaultOutput();
    if (!output || output->isMuted)
        return;  // an output the user muted is never touched
    // Remembered at once, so a second begin() or an end() before the server answers does the right thing.
    m_mutedDevice = output->id;
    const std::uint64_t generation = ++m_generation;
    m_system.setOutputMute(output->id, true, [guard = QPointer(this), generation](bool applied) {
        if (!applied && guard && guard->m_generation == generation && guard->m_mutedDevice)
            guard->m_mutedDevice.reset();  // not muted, so nothing to unmute later
    });
}

void MediaDuringDictation::end()
{
    if (!m_mutedDevice)
        return;
    ++m_generation;
    m_system.setOutputMute(*std::exchange(m_mutedDevice, std::nullopt), false, {});
}

}  // namespace corvane
