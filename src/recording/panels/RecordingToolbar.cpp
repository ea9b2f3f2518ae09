/*
 * Shows the bar from which a recording is set up and started, with at most one popover above or
 * below it, and wraps both in a floating window. Buttons and menus only call the
 * RecordingController; its signals run the refresh methods, which read the state back and redraw
 * the matching part. The popover follows the controller too: refreshPopover() decides which one
 * exists, placePopover() puts it at its button and then emits shapeChanged, and the panel rebuilds
 * its drawn shape from the two rectangles. The toolbar keeps one size throughout, with room for a
 * popover on both sides.
 */
#include "recording/panels/RecordingToolbar.h"

#include "audio/AudioDevices.h"
#include "recording/RecordingController.h"
#include "recording/panels/BarButtons.h"
#include "recording/panels/PanelText.h"
#include "recording/panels/RecordingOptionsView.h"
#include "recording/panels/TargetList.h"
#include "ui/Glass.h"
#include "ui/PillControls.h"
#include "ui/Theme.h"

#include <QActionGroup>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// The Record button: a red dot and "Record" on an interactive glass capsule, the capsule its hit area.
class RecordButton final : public BarButton {
public:
    // The width adds up what paintEvent draws: 14 of margin, the dot's 9, a gap of 6, the text and
    // 14 again, so the text begins at 29. font() has to be static, as it is called here before the
    // base class is constructed.
    RecordButton(std::function<void()> action, QWidget* parent)
        : BarButton(QSize(qCeil(14 + 9 + 6 + QFontMetricsF(font()).horizontalAdvance(u"Record"_s) + 14), 32),
                    std::move(action), parent)
    {
        setText(u"Record"_s);
        setAccessibleName(u"Record"_s);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        glassCapsule(painter, QRectF(rect()), Appearance::Dark, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(BarStyle::recording);
        // Centred by height: in the 32 of the button the 9 high dot starts at 11.5.
        painter.drawEllipse(QRectF(14, (height() - 9) / 2.0, 9, 9));
        painter.setFont(font());
        painter.setPen(Qt::white);
        painter.drawText(QRectF(14 + 9 + 6, 0, width() - 29, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    static QFont font() { return Theme::systemFont(13, QFont::DemiBold); }
};

// The bar's glass: radius 40, the standard tint.
class BarGlass final : public SmokedGlass {
public:
    explicit BarGlass(QWidget* parent) : SmokedGlass(40, SmokedGlass::standardTint, parent) {}
};

}  // namespace

RecordingToolbar::RecordingToolbar(RecordingController& controller, AudioDevices& devices, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_devices(devices)
{
    // The toolbar is larger than the bar and its popover; the rest of it must let the screen show
    // through.
    setAttribute(Qt::WA_TranslucentBackground);
    // Comes first, because sizeHint(), barRect() and the refresh methods below all use the widgets
    // made here.
    buildBar();
    resize(sizeHint());
    m_bar->move(barRect().topLeft());

    // Connects one handler to several signals by folding over them. The toolbar is the context
    // object, so the connections end with it.
    const auto connectAll = [this](auto refresh, auto... signals) {
        (connect(&m_controller, signals, this, refresh), ...);
    };
    connectAll([this] { refreshTarget(); }, &RecordingController::modeChanged, &RecordingController::targetChanged,
               &RecordingController::microphoneChanged, &RecordingController::cameraChanged,
               &RecordingController::systemAudioChanged);
    connectAll([this] { refreshModes(); }, &RecordingController::modeChanged, &RecordingController::listingChanged);
    connectAll([this] { refreshSwitches(); }, &RecordingController::systemAudioChanged,
               &RecordingController::microphoneChanged, &RecordingController::cameraChanged,
               &RecordingController::microphoneUIDChanged, &RecordingController::inputDevicesChanged,
               &RecordingController::cameraIDChanged, &RecordingController::camerasChanged,
               &RecordingController::defaultCameraChanged);
    // The options popover exists only while no list is open, so both signals lead to the same
    // decision.
    connectAll([this] { refreshPopover(); }, &RecordingController::listingChanged,
               &RecordingController::showingOptionsChanged);
    // Signals report changes only, so the state the controller already has is read once here.
    refreshTarget();
    refreshModes();
    refreshSwitches();
    refreshPopover();
}

RecordingToolbar::~RecordingToolbar() = default;

// The height is the bar with outerMargin above and below it, plus a block at the top and another
// at the bottom for the popover. Opening or closing one therefore never resizes the toolbar or
// moves the bar.
QSize RecordingToolbar::sizeHint() const
{
    return {stackWidth, block + m_bar->sizeHint().height() + 2 * outerMargin + block};
}

QWidget* RecordingToolbar::bar() const
{
    return m_bar;
}

// In the toolbar's own coordinates: centred across stackWidth, and below the upper block. The
// panel uses it for the drawn shape, for dragging and for finding the screen.
QRect RecordingToolbar::barRect() const
{
    const QSize size = m_bar->sizeHint();
    return {(stackWidth - size.width()) / 2, block + outerMargin, size.width(), size.height()};
}

void RecordingToolbar::buildBar()
{
    m_bar = new BarGlass(this);
    auto* row = new QHBoxLayout(m_bar);
    // The mark reaches 8 into the left margin.
    row->setContentsMargins(8, 8, 16, 8);
    row->setSpacing(6);
    // Ties the bar's size to its layout's size hint, the same hint that sizeHint() and barRect()
    // read.
    row->setSizeConstraint(QLayout::SetFixedSize);
    row->addWidget(new PillLogo(m_bar));
    row->addWidget(new BarIconButton(u"xmark"_s, u"Close"_s, [this] { m_controller.close(); }, m_bar));
    row->addWidget(new BarDivider(m_bar));
    for (const RecordingMode mode : allRecordingModes) {
        auto* button = new BarModeButton(mode, [this, mode] { m_controller.choose(mode); }, m_bar);
        // The mode's numeric value is the index, here and in modeButton(), so the modes have to
        // count up from 0 and stay within the array.
        m_modes.at(std::size_t(mode)) = button;
        row->addWidget(button);
    }
    m_targetLabel = new QLabel(m_bar);
    m_targetLabel->setTextFormat(Qt::PlainText);
    m_targetLabel->setFont(Theme::systemFont(11.5, QFont::Medium));
    // The same 150 at which refreshTarget() shortens the text. Being fixed, it keeps a long window
    // or screen name from widening the bar.
    m_targetLabel->setFixedWidth(150);
    m_targetLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The row's spacing is 6, so this adds 4 - 6 = -2 and takes 2 off the gap before the label.
    row->addSpacing(4 - row->spacing());
    row->addWidget(m_targetLabel);
    row->addWidget(new BarDivider(m_bar));
    // A click asks the controller for the opposite of its present value and leaves the icon alone;
    // that changes in refreshSwitches() when the controller signals back.
    m_systemAudio = new BarToggle([this] { m_controller.setSystemAudio(!m_controller.systemAudio()); }, m_bar);
    m_microphone = new BarToggle([this] { m_controller.setMicrophone(!m_controller.microphone()); }, m_bar);
    m_camera = new BarToggle([this] { m_controller.setCamera(!m_controller.camera()); }, m_bar);
    // Made once, owned by the toolbar and refilled each time a chevron is clicked.
    m_microphoneMenu = new QMenu(this);
    m_cameraMenu = new QMenu(this);
    // The member is read when the click comes, not now, so it may appear in the very expression
    // that sets it.
    m_microphoneChevron = new BarChevron([this] { openMenu(microphoneMenu(), m_microphoneChevron); }, m_bar);
    m_cameraChevron = new BarChevron([this] { openMenu(cameraMenu(), m_cameraChevron); }, m_bar);
    m_microphoneChevron->setAccessibleName(u"Microphone"_s);
    m_cameraChevron->setAccessibleName(u"Camera"_s);
    row->addWidget(m_systemAudio);
    row->addWidget(m_microphone);
    row->addWidget(m_microphoneChevron);
    row->addWidget(m_camera);
    row->addWidget(m_cameraChevron);
    row->addWidget(new BarDivider(m_bar));
    m_options = new BarIconButton(u"gearshape"_s, u"Options: quality, folder, countdown"_s,
                                  [this] { m_controller.toggleOptions(); }, m_bar);
    row->addWidget(m_options);
    row->addWidget(new BarDivider(m_bar));
    m_record = new RecordButton([this] { m_controller.record(); }, m_bar);
    row->addWidget(m_record);
    m_bar->adjustSize();
}

BarModeButton* RecordingToolbar::modeButton(RecordingMode mode) const
{
    return m_modes.at(std::size_t(mode));
}

void RecordingToolbar::refreshTarget()
{
    const PanelText::TargetLabel label =
        PanelText::targetLabel(m_controller.mode(), m_controller.target(), m_controller.noScreenLabel());
    // Shortened in the middle, so the beginning and the end of a name stay readable. The
    // accessible name below gets the full text.
    m_targetLabel->setText(m_targetLabel->fontMetrics().elidedText(label.text, Qt::ElideMiddle, 150));
    QPalette palette = m_targetLabel->palette();
    palette.setColor(QPalette::WindowText, Theme::white(label.opacity));
    m_targetLabel->setPalette(palette);
    m_targetLabel->setToolTip(PanelText::tooltip(label.tooltip));
    m_targetLabel->setAccessibleName(label.text);
}

void RecordingToolbar::refreshModes()
{
    const RecordingMode selected = PanelText::selectedMode(m_controller.listing(), m_controller.mode());
    // Goes through all the buttons, so the one lit before is switched off in the same pass.
    for (BarModeButton* button : m_modes)
        button->setSelected(button->mode() == selected);
}

// Sets icon, on/off look and wording of each toggle from one value, so they cannot disagree. The
// chevrons' tooltips depend on the device lists as well, which is why the device signals also lead
// here.
void RecordingToolbar::refreshSwitches()
{
    const bool audio = m_controller.systemAudio();
    m_systemAudio->setState(audio ? u"speaker.wave.2.fill"_s : u"speaker.slash.fill"_s, audio,
                            audio ? u"System audio on"_s : u"System audio off"_s);
    const bool microphone = m_controller.microphone();
    m_microphone->setState(microphone ? u"mic.fill"_s : u"mic.slash.fill"_s, microphone,
                           microphone ? u"Microphone on"_s : u"Microphone off"_s);
    const bool camera = m_controller.camera();
    m_camera->setState(camera ? u"video.fill"_s : u"video.slash.fill"_s, camera,
                       camera ? u"Camera on"_s : u"Camera off"_s);
    m_microphoneChevron->setToolTip(PanelText::tooltip(PanelText::microphoneTooltip(
        m_devices.inputDevices(), m_controller.microphoneUID(), m_devices.systemDefaultLabel())));
    m_cameraChevron->setToolTip(PanelText::tooltip(
        PanelText::cameraTooltip(m_controller.cameras(), m_controller.cameraID(), m_controller.defaultCamera())));
}

// Refills the menu and returns it, ready to open. An entry without a uid stands for the system
// default and hands std::nullopt to selectMicrophone(); the others hand over their device's uid.
QMenu* RecordingToolbar::microphoneMenu()
{
    QMenu* menu = m_microphoneMenu;
    menu->clear();
    menu->addSection(u"Microphone"_s);
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    const auto add = [&](const QString& title, std::optional<QString> uid) {
        QAction* action = menu->addAction(PanelText::menuItem(title));
        action->setCheckable(true);
        // Two empty optionals compare equal, and an empty one never equals a uid, so the default
        // entry is not confused with a device.
        action->setChecked(uid == m_controller.microphoneUID());
        action->setData(uid ? QVariant(*uid) : QVariant());
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, uid] { m_controller.selectMicrophone(uid); });
    };
    add(m_devices.systemDefaultLabel(), std::nullopt);
    // The devices as they are now: one plugged in since the toolbar opened is listed too.
    for (const AudioInputDevice& device : m_devices.inputDevices())
        add(device.name, device.uid);
    menu->addSeparator();
    // The wording is settled now, which suffices because the menu is filled anew for each opening.
    // The handler asks for the state again when it is chosen.
    menu->addAction(m_controller.microphone() ? u"Turn off microphone"_s : u"Turn on microphone"_s, this,
                    [this] { m_controller.setMicrophone(!m_controller.microphone()); });
    return menu;
}

// Built like microphoneMenu(), but the list and the default both come from the controller, and an
// empty id passed to setCameraID() means the default camera.
QMenu* RecordingToolbar::cameraMenu()
{
    QMenu* menu = m_cameraMenu;
    menu->clear();
    menu->addSection(u"Camera"_s);
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    const auto add = [&](const QString& title, std::optional<QString> id) {
        QAction* action = menu->addAction(PanelText::menuItem(title));
        action->setCheckable(true);
        action->setChecked(id == m_controller.cameraID());
        action->setData(id ? QVariant(*id) : QVariant());
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, id] { m_controller.setCameraID(id); });
    };
    add(Camera::systemDefaultLabel(m_controller.defaultCamera()), std::nullopt);
    for (const Camera& camera : m_controller.cameras())
        add(camera.name, camera.id);
    menu->addSeparator();
    menu->addAction(m_controller.camera() ? u"Turn off camera"_s : u"Turn on camera"_s, this,
                    [this] { m_controller.setCamera(!m_controller.camera()); });
    return menu;
}

void RecordingToolbar::openMenu(QMenu* menu, QWidget* under)
{
    // popup() returns at once, unlike exec(), so the menu has to live on after this call; both
    // menus are members. It opens at the lower left corner of the chevron.
    menu->popup(under->mapToGlobal(QPoint(0, under->height())));
}

// May be called after a popover has been made: the options view gets lambdas that look up m_leave
// and m_back when they run, and skip an empty one.
void RecordingToolbar::setWindowHooks(std::function<void()> leave, std::function<void()> back)
{
    m_leave = std::move(leave);
    m_back = std::move(back);
    refreshPopover();
}

// The function is kept and asked again at each placement, so the answer may change as the window
// moves. Without one, or when it returns nothing, popoverOpensAbove() gets no frame.
void RecordingToolbar::setScreenOfWindow(std::function<std::optional<QRectF>()> visibleFrame)
{
    m_visibleFrame = std::move(visibleFrame);
    placePopover();
}

void RecordingToolbar::refreshPopover()
{
    // An open list wins over the options. m_popoverMode is empty for the options popover, so if a
    // list is asked for while the options are showing, the two differ and the popover is replaced;
    // if the same one is asked for again, it is kept with its state.
    const std::optional<RecordingMode> listing = m_controller.listing();
    const bool options = !listing && m_controller.showingOptions();
    const bool same = m_popover && ((listing && m_popoverMode == listing) || (options && !m_popoverMode));
    if (!same) {
        // Its own control may be what closed it: it goes once that click is over.
        if (m_popover) {
            // The old popover lives until the event loop deletes it. Without the filter and
            // hidden, it no longer affects placing or shows beside its successor.
            m_popover->removeEventFilter(this);
            m_popover->hide();
            m_popover->deleteLater();
        }
        m_popover = nullptr;
        if (listing) {
            m_popover = new TargetList(m_controller, *listing, this);
        } else if (options) {
            m_popover = new RecordingOptionsView(
                m_controller, [this] { if (m_leave) m_leave(); }, [this] { if (m_back) m_back(); }, this);
        }
        // Set before placePopover(), which picks the anchor button by it.
        m_popoverMode = listing;
        if (m_popover) {
            m_popover->installEventFilter(this);
            // A child added to a parent that is already visible stays hidden until it is shown
            // explicitly.
            m_popover->show();
        }
    }
    // Runs when nothing is open as well, since the panel must then drop the old popover from its
    // shape.
    placePopover();
}

bool RecordingToolbar::eventFilter(QObject* watched, QEvent* event)
{
    // The popover's content changed its size: placed again once its layout has settled.
    if (watched == m_popover && event->type() == QEvent::LayoutRequest)
        QMetaObject::invokeMethod(this, &RecordingToolbar::placePopover, Qt::QueuedConnection);
    // The event is passed on, not swallowed: the popover needs it to lay itself out.
    return QWidget::eventFilter(watched, event);
}

std::optional<QRect> RecordingToolbar::popoverRect() const
{
    if (!m_popover)
        return std::nullopt;
    return m_popover->geometry();
}

// Puts the popover at its button, on the side that has room, and reports the new shape. With no
// popover it only reports.
void RecordingToolbar::placePopover()
{
    if (!m_popover) {
        Q_EMIT shapeChanged();
        return;
    }
    const QSize size = m_popover->sizeHint();
    // The anchor: the button of the listed mode, or the options button.
    QWidget* anchor = m_popoverMode ? static_cast<QWidget*>(modeButton(*m_popoverMode)) : m_options;
    const qreal centre = anchor->mapTo(this, QPointF(anchor->width() / 2.0, 0)).x();
    const qreal x = PanelGeometry::popoverLeft(centre, m_popoverWidth, stackWidth);
    // Works with the window's position on the screen; a toolbar that is its own window counts as y
    // = 0.
    m_above = PanelGeometry::popoverOpensAbove(m_visibleFrame ? m_visibleFrame() : std::nullopt,
                                               window() == this ? 0 : window()->y());
    // Above, a popover 200 high gets y = block - 200, so its lower edge meets the end of the upper
    // block. Below, it starts where the lower block starts. Either way outerMargin lies between it
    // and the bar.
    const int y = m_above ? block - size.height() : height() - block;
    m_popover->setGeometry(qRound(x), y, size.width(), size.height());
    m_popover->raise();
    // Measured: the next placement centres on the real width.
    if (!qFuzzyCompare(m_popoverWidth, qreal(size.width()))) {
        // The first pass used the width of the previous popover. Storing the real one and placing
        // again ends after one repeat, as the widths then match, and shapeChanged goes out once,
        // with the final geometry.
        m_popoverWidth = size.width();
        placePopover();
        return;
    }
    Q_EMIT shapeChanged();
}

// The base class gets the new toolbar as its view, and m_toolbar is the same object under its own
// type, so it is set after the base.
RecordingToolbarPanel::RecordingToolbarPanel(RecordingController& controller, AudioDevices& devices)
    : FloatingPanel(Stacking::AboveOverlays, new RecordingToolbar(controller, devices)),
      m_toolbar(static_cast<RecordingToolbar*>(view()))
{
    setWindowTitle(u"Recording toolbar"_s);
    m_toolbar->setWindowHooks([this] { orderOut(); }, [this] { presentAtHome(); });
    m_toolbar->setScreenOfWindow([this]() -> std::optional<QRectF> {
        // Looks under the middle of the bar, not of the window: the window reaches a block further
        // up and down and may extend past the screen. If no screen is there, the primary one is
        // used.
        QScreen* screen = QGuiApplication::screenAt(mapToGlobal(m_toolbar->barRect().center()));
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (!screen)
            return std::nullopt;
        return QRectF(screen->availableGeometry());
    });
    connect(m_toolbar, &RecordingToolbar::shapeChanged, this, &RecordingToolbarPanel::reshape);
    // The toolbar's earlier shapeChanged signals came before the connection above, so the first
    // shape is set by hand.
    reshape();
    enableDragging(PanelGeometry::toolbarOverhang, [this] { return m_toolbar->barRect(); });
    // moveEvent() leaves the popover alone during a drag, so the side it opens on is chosen again
    // here, once the window has come to rest.
    connect(this, &FloatingPanel::dragEnded, m_toolbar, &RecordingToolbar::placePopover);
}

void RecordingToolbarPanel::presentAtHome()
{
    present(PanelGeometry::toolbarBottom, std::nullopt, PanelGeometry::toolbarOverhang);
    // Showing the window need not bring a move event, so the popover is placed here in any case.
    m_toolbar->placePopover();
}

void RecordingToolbarPanel::reshape()
{
    // The radius of 40 is that of BarGlass, and the 20 below that of the options view's glass. If
    // one changes without the other, the shape no longer follows the drawn corners.
    QRegion shape = roundedRegion(m_toolbar->barRect(), 40);
    if (const std::optional<QRect> popover = m_toolbar->popoverRect())
        shape += roundedRegion(*popover, 20);
    setDrawnShape(shape);
}

void RecordingToolbarPanel::moveEvent(QMoveEvent* event)
{
    // The base class handles the move first. Then the popover is placed again, since the room
    // above and below depends on where the window is.
    FloatingPanel::moveEvent(event);
    if (!isDragging())
        m_toolbar->placePopover();
}

}  // namespace corvane
