#include "ui/Appearance.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace corvane {

namespace {

constexpr const char* appearanceProperty = "corvaneAppearance";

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
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant value = w->property(appearanceProperty);
        if (value.isValid())
            return value.toByteArray() == "dark" ? Appearance::Dark : Appearance::Light;
    }
    return systemAppearance();
}

void setAppearance(QWidget* widget, Appearance appearance)
{
    setAppearanceName(widget, appearance == Appearance::Dark ? "dark" : "light");
}

void setAppearanceName(QWidget* widget, const char* name)
{
    widget->setProperty(appearanceProperty, QByteArray(name));
    notifyTree(widget);
}

}  // namespace corvane
