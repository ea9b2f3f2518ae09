/*
 * Builds the light or dark QPalette and hands it to popups and scroll bars. An event filter on the
 * application object watches show and appearance-change events, finds the widget whose appearance
 * decides, and sets the palette made for that appearance. Installing the filter needs a running
 * QApplication.
 */
#include "ui/ControlAppearance.h"

#include "ui/Theme.h"

#include <QApplication>
#include <QEvent>
#include <QScrollBar>
#include <QWidget>

namespace corvane {
namespace {

class ControlAppearanceFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // An application-wide filter runs for a great many events, so the cheap type test comes
        // before the casts and the palette building.
        if (event->type() != QEvent::Show && !isAppearanceChange(event))
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget)
            return false;
        const QWidget* owner = nullptr;
        if (widget->windowType() == Qt::Popup)
            owner = widget->parentWidget();
        else if (qobject_cast<QScrollBar*>(widget))
            owner = widget;
        if (!owner)
            return false;
        const QPalette palette = controlPalette(appearanceOf(owner));
        // setPalette sends a palette change event and leads to a repaint, so a widget that already
        // has these colours is left alone.
        if (widget->palette() != palette)
            widget->setPalette(palette);
        // Returning true would swallow the event, and the widget would never handle its own show.
        return false;
    }
};

}  // namespace

QPalette controlPalette(Appearance appearance)
{
    const bool dark = appearance == Appearance::Dark;
    const QColor text = Theme::Colors::textPrimary.resolve(appearance);
    const QColor window = dark ? QColor(0x2A, 0x2A, 0x2D) : QColor(0xF5, 0xF5, 0xF7);
    const QColor base = dark ? QColor(0x1E, 0x1E, 0x20) : QColor(Qt::white);
    const QColor button = dark ? QColor(0x3A, 0x3A, 0x3D) : QColor(0xE8, 0xE8, 0xED);
    // This constructor derives a full set of roles from the two colours; the calls below then
    // replace those the theme decides.
    QPalette palette(button, window);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText})
        palette.setColor(role, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::PlaceholderText, Theme::Colors::textTertiary.resolve(appearance));
    palette.setColor(QPalette::Highlight, Theme::Colors::accent.resolve(appearance));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, Theme::Colors::accent.resolve(appearance));
    palette.setColor(QPalette::Light, dark ? QColor(0x4A, 0x4A, 0x4E) : QColor(Qt::white));
    palette.setColor(QPalette::Midlight, dark ? QColor(0x3F, 0x3F, 0x43) : QColor(0xE0, 0xE0, 0xE5));
    palette.setColor(QPalette::Mid, dark ? QColor(0x55, 0x55, 0x5A) : QColor(0xC7, 0xC7, 0xCC));
    palette.setColor(QPalette::Dark, dark ? QColor(0x16, 0x16, 0x18) : QColor(0xA0, 0xA0, 0xA6));
    palette.setColor(QPalette::Shadow, Qt::black);
    // setColor without a group writes the active, inactive and disabled groups alike, so the
    // disabled text colours must be set after the general ones or they would be overwritten.
    const QColor disabled = Theme::Colors::textTertiary.resolve(appearance);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabled);
    return palette;
}

void followAppearanceInControls()
{
    static ControlAppearanceFilter* filter = nullptr;
    // Without an application the pointer stays null, so a later call can still install the filter.
    if (filter || !qApp)
        return;
    filter = new ControlAppearanceFilter(qApp);
    qApp->installEventFilter(filter);
}

}  // namespace corvane
