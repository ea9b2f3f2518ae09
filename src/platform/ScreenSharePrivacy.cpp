/*
 * Works out a sharing type for each top-level window and records it as a dynamic property on the
 * widget. The settings source, the main windows and the recording flag sit in one shared state,
 * and the setters for hiding and recording run apply() again on the windows they concern. start()
 * handles the windows that already exist, then an event filter on the application handles those
 * shown later. Setting an identifier or another settings source does not re-run the rule, so do
 * either before the window is shown or follow it with apply().
 */
#include "platform/ScreenSharePrivacy.h"

#include "foundation/Defaults.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

const QString hideKey = u"hideFromScreenSharing"_s;
const QString hideMainKey = u"hideMainWindow"_s;
constexpr const char* identifierProperty = "corvaneIdentifier";
constexpr const char* sharingProperty = "corvaneSharingType";

class ShowObserver final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The filter sits on the application and sees events of objects that are not widgets, so
        // this type check is what makes the cast below valid.
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && !ScreenSharePrivacy::isTransient(widget))
                ScreenSharePrivacy::apply(widget);
        }
        // Returning false lets the show event travel on to the window.
        return false;
    }
};

struct State {
    // A destroyed window leaves a null entry here, so loops over the list must cope with null.
    QList<QPointer<QWidget>> mainWindows;
    bool recordingWithCorvane = false;
    Defaults* defaults = nullptr;
    QPointer<ShowObserver> observer;
};

State& state()
{
    static State shared;
    return shared;
}

Defaults& defaults()
{
    return state().defaults ? *state().defaults : Defaults::standard();
}

bool hidesMainWindow()
{
    return defaults().boolValue(hideMainKey, false);
}

bool isMainWindow(const QWidget* window)
{
    for (const QPointer<QWidget>& main : state().mainWindows) {
        if (main && main.data() == window)
            return true;
    }
    return false;
}

QList<QWidget*> allWindows()
{
    QList<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isWindow())
            windows.append(widget);
    }
    return windows;
}

}  // namespace

const QString ScreenSharePrivacy::alwaysShared = u"corvane.alwaysShared"_s;
const QString ScreenSharePrivacy::neverShared = u"corvane.neverShared"_s;

void ScreenSharePrivacy::setDefaults(Defaults* defaults)
{
    state().defaults = defaults;
}

void ScreenSharePrivacy::start()
{
    reapply();
    // A repeated start() installs no second filter. The observer is the application's child, so
    // the guarded pointer turns null when the application goes.
    if (!state().observer && qApp) {
        state().observer = new ShowObserver(qApp);
        qApp->installEventFilter(state().observer);
    }
}

ScreenSharePrivacy::SharingType ScreenSharePrivacy::sharingType(const QWidget* window)
{
    if (!window)
        return SharingType::ReadOnly;
    const QWidget* governing = window;
    // A sheet over a main window follows that window's setting; over another window it is still
    // judged by its own identifier.
    if (window->windowType() == Qt::Sheet && window->parentWidget())
        governing = window->parentWidget()->window();
    const bool recording = state().recordingWithCorvane;
    // Tested before the identifiers, so a main window marked neverShared is still ReadOnly while
    // hideMainWindow is off.
    if (isMainWindow(governing))
        return hidesMainWindow() && !recording ? SharingType::None : SharingType::ReadOnly;
    const QString id = identifier(window);
    if (id == alwaysShared)
        return SharingType::ReadOnly;
    // The recording flag is not consulted here, so these windows stay None during our own
    // recording too.
    if (id == neverShared)
        return SharingType::None;
    return isHidden() && !recording ? SharingType::None : SharingType::ReadOnly;
}

void ScreenSharePrivacy::apply(QWidget* window)
{
    if (!window)
        return;
    const SharingType type = sharingType(window);
    // A fresh window counts as ReadOnly, so a ReadOnly result stores nothing; skipping equal
    // values also spares a property change event.
    if (type != currentSharingType(window))
        window->setProperty(sharingProperty, int(type));
}

void ScreenSharePrivacy::registerMainWindow(QWidget* window)
{
    if (!window)
        return;
    if (!isMainWindow(window))
        state().mainWindows.append(QPointer<QWidget>(window));
    apply(window);
}

void ScreenSharePrivacy::reapply()
{
    for (QWidget* window : allWindows())
        apply(window);
}

void ScreenSharePrivacy::setHidden(bool on)
{
    defaults().set(hideKey, on);
    reapply();
}

void ScreenSharePrivacy::setHidesMainWindow(bool on)
{
    defaults().set(hideMainKey, on);
    for (const QPointer<QWidget>& main : state().mainWindows)
        apply(main.data());
}

bool ScreenSharePrivacy::isHidden()
{
    // Only a stored Boolean can switch hiding off.
    if (defaults().kind(hideKey) != Defaults::Kind::Bool)
        return true;
    return defaults().boolValue(hideKey, true);
}

QList<std::uint32_t> ScreenSharePrivacy::mainWindowIDs()
{
    QList<std::uint32_t> ids;
    if (hidesMainWindow())
        return ids;
    for (const QPointer<QWidget>& main : state().mainWindows) {
        // internalWinId() is 0 until a native window exists, whereas winId() would create one.
        if (main && main->isVisible() && main->internalWinId())
            ids.append(std::uint32_t(main->internalWinId()));
    }
    return ids;
}

bool ScreenSharePrivacy::isRecordingWithCorvane()
{
    return state().recordingWithCorvane;
}

void ScreenSharePrivacy::setRecordingWithCorvane(bool on)
{
    state().recordingWithCorvane = on;
    reapply();
}

void ScreenSharePrivacy::setIdentifier(QWidget* window, const QString& identifier)
{
    if (window)
        window->setProperty(identifierProperty, identifier);
}

QString ScreenSharePrivacy::identifier(const QWidget* window)
{
    return window ? window->property(identifierProperty).toString() : QString();
}

ScreenSharePrivacy::SharingType ScreenSharePrivacy::currentSharingType(const QWidget* window)
{
    const QVariant stored = window ? window->property(sharingProperty) : QVariant();
    return stored.isValid() ? SharingType(stored.toInt()) : SharingType::ReadOnly;
}

bool ScreenSharePrivacy::isTransient(const QWidget* window)
{
    if (!window)
        return false;
    const Qt::WindowType type = window->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip)
        return true;
    const QString className = QString::fromLatin1(window->metaObject()->className());
    // Matching part of the name also catches classes such as QMenu whose window type is not a
    // pop-up.
    return className.contains(u"Menu"_s) || className.contains(u"ToolTip"_s);
}

}  // namespace corvane
