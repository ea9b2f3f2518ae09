#pragma once

#include <QString>
#include <QStringList>

namespace corvane {

class Defaults;

// What happens to the computer's sound while the user dictates: stored under "dictation.media".
enum class MediaWhileDictating { Nothing, Mute };
inline const QString mediaWhileDictatingKey = QStringLiteral("dictation.media");

// The stored values, every case in order.
[[nodiscard]] QStringList allMediaWhileDictatingValues();
[[nodiscard]] QString storedValue(MediaWhileDictating choice);
// The preference as stored now; the older value "pause" also means mute, anything else nothing.
[[nodiscard]] MediaWhileDictating currentMediaWhileDictating(const Defaults& defaults);

}  // namespace corvane
