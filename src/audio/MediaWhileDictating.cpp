/*
 * Maps the choice for sound during dictation to and from its stored string.
 */
#include "audio/MediaWhileDictating.h"

#include "foundation/Defaults.h"

using namespace Qt::StringLiterals;

namespace corvane {

QStringList allMediaWhileDictatingValues()
{
    return {storedValue(MediaWhileDictating::Nothing), storedValue(MediaWhileDictating::Mute)};
}

QString storedValue(MediaWhileDictating choice)
{
    return choice == MediaWhileDictating::Mute ? u"mute"_s : u"nothing"_s;
}

MediaWhileDictating currentMediaWhileDictating(const Defaults& defaults)
{
    const QString stored = defaults.string(mediaWhileDictatingKey);
    // "pause" is only read: storedValue() gives "mute" for the same choice, so storing its result
    // replaces the older word.
    if (stored == u"mute"_s || stored == u"pause"_s)
        return MediaWhileDictating::Mute;
    return MediaWhileDictating::Nothing;
}

}  // namespace corvane
