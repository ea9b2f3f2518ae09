#include "ui/Appearance.h"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace corvane {

namespace {

// The widgets given an appearance of their own. Asked for on every paint of every row, a look-up by
// pointer up the parents is cheap where a named property costs a search through each class's
// property names at each level.
QHash<const QWidget*, Appearance>& chosen()
{
    static QHash<const QWidget*, Appearance> widgets;
    return widgets;
}

void notifyTree(QWidget* widget)
{
    QEvent event(static_cast<QEvent::Type>(appearanceChangeEventType()));
    QCoreApplication::sendEvent(widget, &event);
    for (QWidget* child : widget->findChildren<QWidget*>())
        QCoreApplication::sendEvent(child, &event);
    widget->update();
}

}  // namespace

int appearanceChangeEventType()
{
    static const int type = QEvent::registerEventType();
    return type;
}

bool isAppearanceChange(const QEvent* event)
{
    return event->type() == static_cast<QEvent::Type>(appearanceChangeEventType());
}

Appearance systemAppearance()
{
    const QColor window = QApplication::palette().color(QPalette::Window);
    return window.lightnessF() < 0.5 ? Appearance::Dark : Appearance::Light;
}

Appearance appearanceOf(const QWidget* widget)
{
    const QHash<const QWidget*, Appearance>& widgets = chosen();
    if (!widgets.isEmpty()) {
        for (const QWidget* w = widget; w; w = w->parentWidget()) {
            if (const auto found = widgets.constFind(w); found != widgets.cend())
                return *found;
        }
    }
    return systemAppearance();
}

void setAppearance(QWidget* widget, Appearance appearance)
{
    setAppearanceName(widget, appearance == Appearance::Dark ? "dark" : "light");
}

void setAppearanceName(QWidget* widget, const char* name)
{
    const Appearance appearance = qstrcmp(name, "dark") == 0 ? Appearance::Dark : Appearance::Light;
    if (!chosen().contains(widget))
        QObject::connect(widget, &QObject::destroyed, [widget] { chosen().remove(widget); });
    chosen().insert(widget, appearance);
    notifyTree(widget);
}

}  // namespace corvane
