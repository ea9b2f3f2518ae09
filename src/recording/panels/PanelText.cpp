/*
 * Builds the strings the recording panels show, from enum values, device lists and the
 * controller's answers. The functions keep no state. oneLine is the base step: tooltip and
 * menuItem add the escaping their own kind of widget needs, and targetLabel uses it for the
 * visible text. The device and quality functions choose between a specific text and a fallback.
 */
#include "recording/panels/PanelText.h"

#include "recording/RecordingController.h"

#include <QTextDocument>

using namespace Qt::StringLiterals;

namespace corvane::PanelText {

QString oneLine(const QString& text)
{
    QString line = text;
    // Each character is replaced one for one, so the length stays the same: a carriage return plus
    // line feed becomes two spaces.
    for (QChar& c : line) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
            || c.category() == QChar::Separator_Paragraph)
            c = u' ';
    }
    return line;
}

QString tooltip(const QString& text)
{
    // Converting an empty text would still give paragraph markup, which is not an empty tooltip.
    if (text.isEmpty())
        return {};
    // Rich text on purpose: Qt guesses at plain tooltips, and an escaped one would show its entities.
    return Qt::convertFromPlainText(oneLine(text), Qt::WhiteSpaceNormal);
}

QString menuItem(const QString& text)
{
    // Qt menus read a single & as a mnemonic mark, so "R&D" is passed as "R&&D". A tab would start
    // the shortcut column, but oneLine has already made it a space.
    return oneLine(text).replace(u'&', u"&&"_s);
}

QString modeLabel(RecordingMode mode)
{
    // There is no default case, so a compiler that warns about unhandled enum values can point out
    // a mode added later; the empty return covers values outside the enum.
    switch (mode) {
    case RecordingMode::Screen: return u"Screen"_s;
    case RecordingMode::Window: return u"Window"_s;
    case RecordingMode::Area: return u"Area"_s;
    case RecordingMode::NoScreen: return u"No screen"_s;
    }
    return {};
}

QString modeSymbol(RecordingMode mode)
{
    switch (mode) {
    case RecordingMode::Screen: return u"display"_s;
    case RecordingMode::Window: return u"macwindow"_s;
    case RecordingMode::Area: return u"rectangle.dashed"_s;
    case RecordingMode::NoScreen: return u"rectangle.slash"_s;
    }
    return {};
}

QString modeTooltip(RecordingMode mode)
{
    switch (mode) {
    case RecordingMode::Screen: return u"Choose a screen to record"_s;
    case RecordingMode::Window: return u"Choose a window to record"_s;
    case RecordingMode::Area: return u"Choose an area to record"_s;
    case RecordingMode::NoScreen: return u"Record only audio, or audio and camera"_s;
    }
    return {};
}

TargetLabel targetLabel(RecordingMode mode, const std::optional<RecordingTarget>& target, const QString& noScreenLabel)
{
    // Tested before the target, so a target that is still set does not show in this mode. The
    // tooltip keeps the label as given; only the text is put on one line.
    if (mode == RecordingMode::NoScreen)
        return {oneLine(noScreenLabel), 0.85, noScreenLabel};
    if (target)
        return {oneLine(target->label), 0.85, target->label};
    // For the Window mode without a target this gives "Click Window to choose", fainter than a
    // real label and without a tooltip.
    return {u"Click "_s + modeLabel(mode) + u" to choose"_s, 0.45, {}};
}

RecordingMode selectedMode(std::optional<RecordingMode> listing, RecordingMode mode)
{
    return listing.value_or(mode);
}

QString microphoneTooltip(const QList<AudioInputDevice>& devices, const std::optional<QString>& uid,
                          const QString& systemDefaultLabel)
{
    // A chosen device that is not in the list, for example one since unplugged, gets the same
    // label as no choice at all.
    if (uid) {
        for (const AudioInputDevice& device : devices) {
            if (device.uid == *uid)
                return device.name;
        }
    }
    return systemDefaultLabel;
}

QString cameraTooltip(const QList<Camera>& cameras, const std::optional<QString>& id,
                      const std::optional<Camera>& defaultCamera)
{
    if (id) {
        for (const Camera& camera : cameras) {
            if (camera.id == *id)
                return camera.name;
        }
    }
    return Camera::systemDefaultLabel(defaultCamera);
}

QString qualityTitle(RecordingQuality quality)
{
    switch (quality) {
    case RecordingQuality::Uhd: return u"4K (2160p)"_s;
    case RecordingQuality::Qhd: return u"2K (1440p)"_s;
    case RecordingQuality::Fhd: return u"1080p"_s;
    case RecordingQuality::Hd: return u"720p"_s;
    }
    return {};
}

QualityEntry qualityEntry(const RecordingController& controller, RecordingQuality quality, const QString& above)
{
    if (controller.fits(quality))
        return {qualityTitle(quality), true};
    // Reached only when the quality does not fit. With a recorded short side of 1440, Uhd reads
    // "4K (2160p) — records at 1440p" and stays enabled.
    if (controller.canChoose(quality))
        return {qualityTitle(quality) + u" — records at %1p"_s.arg(controller.recordedShortSide(quality)), true};
    // `above` is appended as it is, so it must bring its own leading space or dash.
    return {qualityTitle(quality) + above, false};
}

QString countdownSegment(int seconds)
{
    return seconds <= 0 ? u"Off"_s : u"%1 s"_s.arg(seconds);
}

}  // namespace corvane::PanelText
