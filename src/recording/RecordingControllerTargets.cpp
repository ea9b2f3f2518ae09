// What a recording shows: the modes, the target list with its previews, picking a screen, a window
// or an area, the outline of a chosen area, and the geometry that ties a target to its screen.
// Every rectangle here is in Qt's global points, origin at the top left.
#include "recording/RecordingController.h"

#include "foundation/Defaults.h"
#include "platform/ScreenSource.h"

#include <QGuiApplication>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QScreen>

using namespace Qt::StringLiterals;
using Kind = corvane::RecordingState::Kind;

namespace corvane {
namespace {

// The name people know the screen by: its model, else its output's name. A virtual display's output is
// called only "screen", which beside the "No screen" mode reads as one phrase: it is named for what
// it is instead.
QString displayLabel(const ScreenDisplay& display)
{
    // Screens are matched to the display by name alone, and the first match with a non-blank model
    // wins. A display Qt doesn't list, or one whose model is blank, falls through to its own name
    // below.
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == display.name && !screen->model().trimmed().isEmpty())
            return screen->model().trimmed();
    }
    const QString name = display.name.trimmed();
    // Several displays can end up with the same text here, so a label must not be used to tell
    // displays apart. displayTarget builds the target's id from the display's number for that.
    if (name.isEmpty() || name.compare(u"screen"_s, Qt::CaseInsensitive) == 0)
        return display.isMain ? u"Main display"_s : u"Other display"_s;
    return name;
}

QString sizeText(double width, double height)
{
    return u"%1 × %2"_s.arg(qint64(width)).arg(qint64(height));  // fractions cut off
}

QString windowLabel(const QString& app, const QString& title)
{
    return title.isEmpty() ? app : app + u" — "_s + title;
}

// pickTarget asks this to decide whether an old target survives a cancelled pick. A source that is
// neither a display nor a window counts as an area, so a new kind of source needs its own test
// above the last line. No target matches NoScreen.
bool matches(const RecordingTarget& target, RecordingMode mode)
{
    if (std::holds_alternative<DisplaySource>(target.source))
        return mode == RecordingMode::Screen;
    if (std::holds_alternative<WindowSource>(target.source))
        return mode == RecordingMode::Window;
    return mode == RecordingMode::Area;
}

// Left and top edges inside, right and bottom edges outside, as a pointer on a screen's edge counts.
bool holds(const QRect& frame, QPointF point)
{
    // The far edges are computed as left plus width because QRect::right() is one less. A frame at
    // 0 with width 1440 holds x = 1439.5 but not 1440, which belongs to a neighbour starting
    // there.
    return point.x() >= frame.left() && point.x() < frame.left() + frame.width() && point.y() >= frame.top() &&
           point.y() < frame.top() + frame.height();
}

QSizeF pixelsOf(const ScreenDisplay& display)
{
    // Frames are in points, so the scale turns them into pixels: 1440 by 900 at scale 2 gives 2880
    // by 1800.
    return QSizeF(display.frame.width() * display.scale, display.frame.height() * display.scale);
}

// The pixels of the display under the rectangle's centre, else of the main display, else of the first.
QSizeF pixelsUnder(const QList<ScreenDisplay>& displays, const QRectF& rect)
{
    // Only the centre counts for a rectangle that spans displays. With displays meeting at x =
    // 1440, one reaching from 1000 to 2000 has its centre at 1500 and takes the right-hand
    // display's pixels.
    for (const ScreenDisplay& display : displays) {
        if (holds(display.frame, rect.center()))
            return pixelsOf(display);
    }
    for (const ScreenDisplay& display : displays) {
        if (display.isMain)
            return pixelsOf(display);
    }
    // The emptiness check comes first because constFirst needs at least one element.
    return displays.isEmpty() ? QSizeF(0, 0) : pixelsOf(displays.constFirst());
}

}  // namespace

void RecordingController::setTarget(std::optional<RecordingTarget> target)
{
    assign(m_target, std::move(target), &RecordingController::targetChanged);
}

void RecordingController::setListing(std::optional<RecordingMode> listing)
{
    assign(m_listing, listing, &RecordingController::listingChanged);
}

void RecordingController::setShowingOptions(bool on)
{
    assign(m_showingOptions, on, &RecordingController::showingOptionsChanged);
}

// Screen and Window open their list, Area starts a pick at once, and NoScreen clears the target.
// Outside Configuring and Selecting the call is ignored.
void RecordingController::choose(RecordingMode mode)
{
    if (m_state.is(Kind::Selecting)) {
        // The running pick ends; the new mode applies once it has.
        m_nextMode = mode;
        // Both selectors are told to finish because this method doesn't know which one runs.
        // m_nextMode is set before that, so pickTarget finds it even if finishing resumes it
        // immediately.
        m_areaSelection->finish(std::nullopt);
        m_picker->finish(std::nullopt);
        return;
    }
    if (!m_state.is(Kind::Configuring))
        return;
    setShowingOptions(false);
    // Choosing the mode whose list is already open only closes the list; the mode and the target
    // stay as they are.
    if (m_listing == mode) {
        setListing(std::nullopt);
        return;
    }
    assign(m_mode, mode, &RecordingController::modeChanged);
    // Opening the same mode's list again writes no file.
    if (const QString raw = rawValue(mode); m_env.defaults.string(u"recording.mode"_s) != raw)
        m_env.defaults.set(u"recording.mode"_s, raw);
    syncStandby();
    switch (mode) {
    case RecordingMode::Area:
        // The returned task can be dropped: pickTarget itself stores the result through setTarget
        // and restores the state.
        setListing(std::nullopt);
        (void)pickTarget();
        return;
    case RecordingMode::NoScreen:
        setListing(std::nullopt);
        setTarget(std::nullopt);
        m_panels->hideOutline();
        return;
    case RecordingMode::Screen:
    case RecordingMode::Window:
        // The rows are read anew at each opening. loadThumbnails works from m_options and
        // remembers m_listing, so both must be set before it is called.
        assign(m_options, optionsFor(mode), &RecordingController::optionsChanged);
        setListing(mode);
        loadThumbnails();
        return;
    }
}

void RecordingController::toggleOptions()
{
    if (!m_state.is(Kind::Configuring))
        return;
    // The list and the options are not shown together: this closes the list, and choose closes the
    // options.
    setListing(std::nullopt);
    setShowingOptions(!m_showingOptions);
    // The name is refreshed only on opening. It is the last part of the path, so a folder ending
    // in "/Movies" shows as "Movies".
    if (m_showingOptions)
        assign(m_folderName, QFileInfo(m_folder).fileName(), &RecordingController::folderNameChanged);
}

// Builds the rows for Screen and Window; the other modes have no list and get an empty one.
QList<TargetOption> RecordingController::optionsFor(RecordingMode mode) const
{
    QList<TargetOption> options;
    if (mode == RecordingMode::Screen) {
        for (const ScreenDisplay& display : m_env.screen.displays()) {
            const RecordingTarget target = displayTarget(display);
            options.append({target.label, sizeText(display.frame.width(), display.frame.height()), QImage(),
                            u"display"_s, target});
        }
        return options;
    }
    if (mode != RecordingMode::Window)
        return options;
    QList<TargetPicker::WindowInfo> windows = TargetPicker::windows(m_env.screen);
    // Counted before any window is removed, titled or not. A process with one titled and one
    // nameless window counts 2, so the nameless one goes; a process with two nameless windows
    // loses both.
    QHash<std::int32_t, int> perProcess;
    for (const TargetPicker::WindowInfo& window : std::as_const(windows))
        ++perProcess[window.pid];
    // A nameless window is listed only as its application's one window; icons are read for the rows only.
    windows.removeIf([&perProcess](const TargetPicker::WindowInfo& window) {
        return window.title.isEmpty() && perProcess.value(window.pid) > 1;
    });
    QList<std::uint32_t> listed;
    listed.reserve(windows.size());
    for (const TargetPicker::WindowInfo& window : std::as_const(windows))
        listed.append(window.id);
    const QHash<std::uint32_t, QImage> icons = m_env.screen.windowIcons(listed);
    // Read once for all rows, where screenPixels would ask for the displays again for each window.
    const QList<ScreenDisplay> displays = m_env.screen.displays();
    options.reserve(windows.size());
    for (const TargetPicker::WindowInfo& window : std::as_const(windows)) {
        RecordingTarget target{u"w%1"_s.arg(window.id), WindowSource{window.id}, windowLabel(window.app, window.title),
                               std::nullopt, pixelsUnder(displays, window.frame)};
        // A window "Notes" of "Editor" gets the title "Notes", the subtitle "Editor" and the
        // toolbar label "Editor — Notes". Without a title, the application's name serves as title
        // and subtitle.
        options.append({window.title.isEmpty() ? window.app : window.title, window.app, icons.value(window.id),
                        u"macwindow"_s, std::move(target)});
    }
    return options;
}

void RecordingController::loadThumbnails()
{
    // Old previews go at once, before the new ones are requested. The new ones are keyed by option
    // id, such as "d1" or "w42".
    assign(m_thumbnails, QHash<QString, QImage>(), &RecordingController::thumbnailsChanged);
    QHash<QString, ThumbnailSource> sources;
    for (const TargetOption& option : std::as_const(m_options)) {
        if (const auto* display = std::get_if<DisplaySource>(&option.target.source))
            sources.insert(option.id(), {ThumbnailSource::Kind::Display, display->displayID});
        else if (const auto* window = std::get_if<WindowSource>(&option.target.source))
            sources.insert(option.id(), {ThumbnailSource::Kind::Window, window->windowID});
    }
    const std::optional<RecordingMode> listing = m_listing;
    QPointer<RecordingController> self(this);
    // The lambda captures nothing and takes its values as parameters, because those are kept in
    // the coroutine's frame. Captures would live in the lambda object, which is gone once
    // loadThumbnails returns while the load still runs.
    auto apply = [](QPointer<RecordingController> self, std::optional<RecordingMode> listing,
                    QCoro::Task<QHash<QString, QImage>> load) -> QCoro::Task<> {
        QHash<QString, QImage> images = co_await std::move(load);
        // Previews of a list that was closed or switched meanwhile are dropped.
        if (self && self->m_listing == listing)
            self->assign(self->m_thumbnails, std::move(images), &RecordingController::thumbnailsChanged);
    };
    (void)apply(self, listing, m_env.thumbnails(std::move(sources), thumbnailWidth));
}

// Listed targets are displays and windows, which carry no outline, so the one left by an earlier
// area is hidden.
void RecordingController::select(const TargetOption& option)
{
    setTarget(option.target);
    setListing(std::nullopt);
    m_panels->hideOutline();
}

void RecordingController::pickOnScreen()
{
    setListing(std::nullopt);
    (void)pickTarget();
}

// Runs one pick in the current mode and tells whether it gave a target. The state is Selecting for
// as long as the pick lasts, which is how choose knows to end it instead of starting another.
QCoro::Task<bool> RecordingController::pickTarget()
{
    QPointer<RecordingController> self(this);
    m_panels->hideOutline();
    setState(RecordingState::of(Kind::Selecting));
    const std::optional<RecordingTarget> picked = co_await pick(m_mode);
    // The controller may have been destroyed during the wait, so no member may be touched before
    // this check.
    if (!self)
        co_return false;
    // Closing the toolbar ended the pick: the controller stays idle.
    if (m_state.is(Kind::Selecting))
        setState(RecordingState::of(Kind::Configuring));
    // After a cancelled pick the old target stays if it fits the mode: an earlier area survives a
    // cancelled area pick, while a display is dropped in Area mode.
    if (picked)
        setTarget(picked);
    else if (m_target && !matches(*m_target, m_mode))
        setTarget(std::nullopt);
    // The outline was hidden before the pick, so it is shown again even when the old area was
    // kept. An area at 100, 100 of 300 by 200 gives a frame at 97, 97 of 306 by 206; fractions are
    // rounded outwards.
    if (m_target && m_target->outline)
        m_panels->showOutline(m_target->outline->adjusted(-3, -3, 3, 3).toAlignedRect());
    // The exchange empties m_nextMode before choose runs, so a pick started from there doesn't
    // apply it again. The state must be back at Configuring by now, or choose ignores the mode.
    if (const std::optional<RecordingMode> next = std::exchange(m_nextMode, std::nullopt))
        choose(*next);
    co_return picked.has_value();
}

QCoro::Task<std::optional<RecordingTarget>> RecordingController::pick(RecordingMode mode)
{
    QPointer<RecordingController> self(this);
    switch (mode) {
    case RecordingMode::Screen: {
        const QList<ScreenDisplay> displays = m_env.screen.displays();
        // With a single display there is nothing to ask, so the picker isn't shown.
        if (displays.size() == 1)
            co_return displayTarget(displays.constFirst());
        const std::optional<TargetPicker::Picked> picked = co_await m_picker->run(TargetPicker::Kind::Screen, u"record"_s);
        if (!self || !picked || picked->kind != TargetPicker::Kind::Screen)
            co_return std::nullopt;
        // The display is looked up again after the wait, since it may have been disconnected
        // meanwhile; the pick then counts as cancelled.
        if (const std::optional<ScreenDisplay> found = display(picked->id))
            co_return displayTarget(*found);
        co_return std::nullopt;
    }
    case RecordingMode::Window: {
        const std::optional<TargetPicker::Picked> picked = co_await m_picker->run(TargetPicker::Kind::Window, u"record"_s);
        if (!self || !picked || picked->kind != TargetPicker::Kind::Window)
            co_return std::nullopt;
        RecordingTarget target{u"w%1"_s.arg(picked->id), WindowSource{picked->id},
                               windowLabel(picked->app, picked->title), std::nullopt, std::nullopt};
        // The frame comes from a fresh window list. A window no longer in it is still returned,
        // with screenPixels left empty.
        for (const TargetPicker::WindowInfo& window : TargetPicker::windows(m_env.screen)) {
            if (window.id == picked->id)
                target.screenPixels = screenPixels(window.frame);
        }
        co_return target;
    }
    case RecordingMode::Area: {
        // A second area selection isn't started over a running one; the caller sees a cancelled
        // pick.
        if (m_areaSelection->isActive())
            co_return std::nullopt;
        const std::optional<AreaSelection::Selection> selection = co_await m_areaSelection->run();
        if (!self || !selection)
            co_return std::nullopt;
        const QRectF rect(selection->rect);
        RecordingTarget target{u"area"_s, AreaSource{selection->displayID, rect}, sizeText(rect.width(), rect.height()),
                               std::nullopt, std::nullopt};
        if (const std::optional<ScreenDisplay> found = display(selection->displayID)) {
            // The selected rectangle is relative to its display, and AreaSource keeps it so. The
            // outline needs global points: 50, 40 on a display whose frame starts at 1440, 0
            // becomes 1490, 40.
            target.outline = rect.translated(found->frame.topLeft());
            target.screenPixels = pixelsOf(*found);
        }
        co_return target;
    }
    case RecordingMode::NoScreen: co_return std::nullopt;
    }
    co_return std::nullopt;
}

// Offers a target without asking only when there is no choice to make: Screen mode with exactly
// one display.
std::optional<RecordingTarget> RecordingController::defaultTarget() const
{
    if (m_mode != RecordingMode::Screen)
        return std::nullopt;
    const QList<ScreenDisplay> displays = m_env.screen.displays();
    if (displays.size() != 1)
        return std::nullopt;
    return displayTarget(displays.constFirst());
}

RecordingTarget RecordingController::displayTarget(const ScreenDisplay& display) const
{
    return {u"d%1"_s.arg(display.id), DisplaySource{display.id}, displayLabel(display), std::nullopt,
            pixelsOf(display)};
}

QSizeF RecordingController::screenPixels(const QRectF& rect) const
{
    return pixelsUnder(m_env.screen.displays(), rect);
}

std::optional<ScreenDisplay> RecordingController::display(std::uint32_t id) const
{
    for (const ScreenDisplay& display : m_env.screen.displays()) {
        if (display.id == id)
            return display;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> RecordingController::displayOf(const std::optional<RecordingTarget>& target) const
{
    if (!target)
        return std::nullopt;
    std::uint32_t id = 0;
    if (const auto* source = std::get_if<DisplaySource>(&target->source))
        id = source->displayID;
    else if (const auto* area = std::get_if<AreaSource>(&target->source))
        id = area->displayID;
    else
        return std::nullopt;  // a window may span screens: the countdown goes where the pointer is
    // The id is returned only while that display is still present.
    return display(id) ? std::optional(id) : std::nullopt;
}

QString RecordingController::noScreenLabel() const
{
    // System audio and microphone count alike here. With the camera off and neither of them on,
    // the label is a prompt, as there is nothing to record.
    const bool audio = m_systemAudio || m_microphone;
    if (m_camera)
        return audio ? u"Camera and audio"_s : u"Camera only"_s;
    return audio ? u"Audio only"_s : u"Turn on audio or camera"_s;
}

VoiceRecording::Options RecordingController::noScreenOptions() const
{
    // Filled by position, so the order must follow the fields of Options; two swapped flags would
    // still compile.
    return {m_systemAudio, m_microphone, m_microphoneUID, m_camera};
}

}  // namespace corvane
