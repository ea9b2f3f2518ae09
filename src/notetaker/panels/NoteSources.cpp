/*
 * Draws and drives the controls for a live note's two sound sources: toggles with a microphone
 * menu, and a status strip with a clock, level bars and a warning. Clicks only ask the
 * LiveNoteControl for a change; its signals then lead back to refresh, fillMenu or setLevel, which
 * update what is shown. The level bars share one static list of moving bars and one frame beat.
 * setLevel enters a bar in the list, stepAll advances the listed bars, and the beat stops once the
 * list is empty. Each bar paints from a cached still image, so a frame adds only the green fill.
 */
#include "notetaker/panels/NoteSources.h"

#include "ui/BasicViews.h"
#include "ui/Motion.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace corvane {

void paintSourceCapsule(QWidget& widget, const QRect& exposed)
{
    QPainter painter(&widget);
    QColor fill = Theme::Colors::surfaceRaised.resolve(&widget);
    fill.setAlphaF(fill.alphaF() * 0.6);
    const QRect shape = widget.rect();
    // Half the height, rounded up so that an odd height still keeps the round ends out of the
    // plain part. A capsule 200 wide and 40 high has a radius of 20, so an exposed area between x
    // = 20 and x = 179 takes the short way.
    const int radius = (shape.height() + 1) / 2;
    // The level bars repaint many times a second; between the round ends the capsule is a plain
    // rectangle, and filling it as one skips building the rounded shape.
    if (shape.adjusted(radius, 0, -radius, 0).contains(exposed)) {
        painter.fillRect(exposed, fill);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(shape), shape.height() / 2.0, shape.height() / 2.0);
}

SourceToggle::SourceToggle(QString onSymbol, QString offSymbol, QString onHelp, QString offHelp, QWidget* parent)
    : QAbstractButton(parent),
      m_onSymbol(std::move(onSymbol)),
      m_offSymbol(std::move(offSymbol)),
      m_onHelp(std::move(onHelp)),
      m_offHelp(std::move(offHelp))
{
    setFixedSize(32, 32);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setToolTip(m_onHelp.toHtmlEscaped());
}

// The tooltip is escaped because Qt shows text that looks like markup as rich text; the accessible
// name is plain text and is passed as it is.
void SourceToggle::setOn(bool on)
{
    m_on = on;
    setToolTip((on ? m_onHelp : m_offHelp).toHtmlEscaped());
    setAccessibleName(on ? m_onHelp : m_offHelp);
    update();
}

void SourceToggle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The opacity applies to all that follows, so a disabled toggle fades its disc and symbol
    // together.
    if (!isEnabled())
        painter.setOpacity(0.45);
    if (m_on) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::Colors::surface.resolve(this));
        painter.drawEllipse(QRectF(rect()));
    }
    const AdaptiveColor& colour = m_on ? Theme::Colors::textPrimary : Theme::Colors::textTertiary;
    Symbols::paint(painter, rect(), shownSymbol(), 12, QFont::DemiBold, colour.resolve(this));
}

// Compares squared distances from the centre, which needs no root. In the 32 × 32 button the point
// (16, 0) gives 256 and counts as a hit, while the corner (0, 0) gives 512 and does not. The 16 is
// half the fixed size and has to change with it.
bool SourceToggle::hitButton(const QPoint& position) const
{
    const QPointF centre = QRectF(rect()).center();
    const QPointF offset = QPointF(position) - centre;
    return offset.x() * offset.x() + offset.y() * offset.y() <= 16.0 * 16.0;
}

MicrophoneMenuButton::MicrophoneMenuButton(QWidget* parent) : QAbstractButton(parent)
{
    setObjectName(u"microphoneMenu"_s);
    setFixedSize(16, 32);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void MicrophoneMenuButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Symbols::paint(painter, rect(), u"chevron.down"_s, 9, QFont::Bold, Theme::Colors::textSecondary.resolve(this));
}

SourceToggles::SourceToggles(LiveNoteControl& control, QWidget* parent)
    : QWidget(parent),
      m_control(&control),
      m_microphone(new SourceToggle(u"mic.fill"_s, u"mic.slash.fill"_s, u"Recording your mic. Click to stop."_s,
                                    u"Not recording your mic. Click to record it."_s, this)),
      m_menuButton(new MicrophoneMenuButton(this)),
      m_systemAudio(new SourceToggle(u"speaker.wave.2.fill"_s, u"speaker.slash.fill"_s,
                                     u"Recording system audio. Click to stop."_s,
                                     u"Not recording system audio. Click to record it."_s, this)),
      m_menu(new QMenu(this))
{
    setObjectName(u"sourceToggles"_s);
    m_microphone->setObjectName(u"microphoneToggle"_s);
    m_systemAudio->setObjectName(u"systemAudioToggle"_s);
    m_menu->setObjectName(u"microphoneChoices"_s);
    // The 32 high buttons plus a margin of 4 above and below.
    setFixedHeight(40);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(4);
    row->addWidget(m_microphone);
    row->addWidget(m_menuButton);
    row->addWidget(m_systemAudio);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    // The toggle's look is not touched here. It changes when the control reports the new value and
    // refresh runs, so it shows the control's state and not merely the click.
    connect(m_microphone, &QAbstractButton::clicked, this, [this] {
        if (m_control)
            m_control->setRecordsMicrophone(!m_control->recordsMicrophone());
    });
    connect(m_systemAudio, &QAbstractButton::clicked, this, [this] {
        if (m_control)
            m_control->setRecordsSystemAudio(!m_control->recordsSystemAudio());
    });
    connect(m_menuButton, &QAbstractButton::clicked, this, [this] {
        m_menu->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
    });
    // Filled when it opens and when what it lists changes, not on every repaint.
    connect(m_menu, &QMenu::aboutToShow, this, &SourceToggles::fillMenu);
    // The braced list works because its signals share one type; a signal with other parameters
    // needs a connect of its own.
    for (auto changed : {&LiveNoteControl::inputDevicesChanged, &LiveNoteControl::noteMicrophoneChanged})
        connect(&control, changed, this, &SourceToggles::fillMenu);
    for (auto changed : {&LiveNoteControl::recordsMicrophoneChanged, &LiveNoteControl::recordsSystemAudioChanged,
                         &LiveNoteControl::stateChanged, &LiveNoteControl::micSourceChanged})
        connect(&control, changed, this, &SourceToggles::refresh);
    refresh();
    fillMenu();
}

// The note's own choice comes first, then the preferred microphone. With neither, the empty result
// ticks the system default entry, whose value is empty too.
std::optional<QString> SourceToggles::checkedValue(const LiveNoteControl::MicrophoneChoice& noteChoice,
                                                   const LiveNoteControl::MicrophoneChoice& preferred)
{
    if (noteChoice)
        return *noteChoice;
    if (preferred)
        return *preferred;
    return std::nullopt;
}

// With the microphone on and system audio off, the microphone toggle is disabled and the other
// stays enabled. With both on, either can be switched off.
void SourceToggles::refresh()
{
    if (!m_control)
        return;
    const bool microphone = m_control->recordsMicrophone();
    const bool systemAudio = m_control->recordsSystemAudio();
    m_microphone->setOn(microphone);
    m_systemAudio->setOn(systemAudio);
    // The last source on cannot be switched off.
    m_microphone->setEnabled(!(microphone && !systemAudio));
    m_systemAudio->setEnabled(!(systemAudio && !microphone));
    m_menuButton->setVisible(m_control->state() != LiveNoteControl::State::Idle && microphone);
    // The source's name is not fixed text, so it is escaped below to keep any tag in it from being
    // read as markup.
    const QString help = m_control->micSource().value_or(u"Choose the microphone for this note"_s);
    m_menuButton->setToolTip(help.toHtmlEscaped());
}

void SourceToggles::fillMenu()
{
    if (!m_control)
        return;
    m_menu->clear();
    m_menu->addSection(u"Microphone for this note"_s);
    auto* group = new QActionGroup(m_menu);
    group->setExclusive(true);
    const std::optional<QString> checked = checkedValue(m_control->noteMicrophone(), m_control->preferredMicrophone());
    // Comparing the optionals ticks the default entry when both are empty. If the chosen device is
    // not in the list, no entry is ticked. The lambda on triggered copies the value, since it runs
    // long after this function has returned.
    const auto add = [&](const QString& label, const std::optional<QString>& value) {
        QAction* entry = m_menu->addAction(label);
        entry->setCheckable(true);
        entry->setChecked(value == checked);
        entry->setData(value ? QVariant(*value) : QVariant());
        group->addAction(entry);
        connect(entry, &QAction::triggered, this, [this, value] {
            if (m_control)
                m_control->setNoteMicrophone(value);
        });
    };
    add(m_control->systemDefaultLabel(), std::nullopt);
    for (const AudioInputDevice& device : m_control->inputDevices())
        add(device.name, device.uid);
}

void SourceToggles::paintEvent(QPaintEvent* event)
{
    paintSourceCapsule(*this, event->rect());
}

namespace {

// 80 milliseconds, the length of one move.
constexpr qint64 levelMoveNanoseconds = 80'000'000;

}  // namespace

LevelBar::LevelBar(const QString& symbol, QWidget* parent) : QWidget(parent), m_symbol(symbol)
{
    setFixedSize(90, 12);
    // It draws what lies behind it itself, so a frame repaints the bar alone, not the capsule, the
    // footer, the glass and the window beneath it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// A destroyed bar must leave the shared list, or the next stepAll would call step on a dead
// pointer.
LevelBar::~LevelBar()
{
    s_moving.removeOne(this);
}

FrameBeat& LevelBar::frames()
{
    // Not an animation restarted on every level: each restart cost a frame of its own, and the levels
    // come faster than one move lasts. Every other frame falls on a level's arrival.
    struct Clock final : QObject {
        using QObject::QObject;
        FrameBeat beat{16, [] { LevelBar::stepAll(); }};
    };
    // The clock belongs to the application object and is deleted with it. The QPointer then turns
    // null, so a later call creates a new clock instead of using the deleted one.
    static QPointer<Clock> clock;
    if (!clock)
        clock = new Clock(QCoreApplication::instance());
    return clock->beat;
}

// Replaces the time source of the moves; an empty function goes back to the elapsed timer. Swap it
// while no bar is moving, because a running move has its start time from the earlier source.
void LevelBar::setMoveClock(std::function<qint64()> nanoseconds)
{
    s_clock = std::move(nanoseconds);
}

qint64 LevelBar::now()
{
    if (s_clock)
        return s_clock();
    // Starts on first use. Only differences between two readings matter, so the zero point is
    // free.
    static QElapsedTimer started;
    if (!started.isValid())
        started.start();
    return started.nsecsElapsed();
}

void LevelBar::stepAll()
{
    // Walks a copy, because step takes a finished bar out of s_moving during the loop.
    const QList<LevelBar*> bars = s_moving;
    for (LevelBar* bar : bars)
        bar->step();
    if (s_moving.isEmpty())
        frames().stop();
}

// The distance is measured from the last painted width, so skipped steps add up until one is worth
// painting. At a ratio of 2, a move of 0.4 is 0.8 device pixels and is skipped. For a fill going
// from 20 to 30, the strip runs from 20 less the track's height to 31, counted from the track's
// start.
void LevelBar::showLevel(qreal level)
{
    m_shown = level;
    const qreal now = fillWidth();
    // Only the end of the fill moves: repaint the strip between where it was drawn and where it is,
    // with its rounded cap and the antialiased pixel beside it; skip the steps that move it by less
    // than a device pixel (the last step always lands on the level).
    if (std::abs(now - m_painted) * m_ratio < 1 && level != qreal(m_target))
        return;
    const qreal left = symbolBox + gap + std::min(now, m_painted) - trackHeight;
    const qreal right = symbolBox + gap + std::max(now, m_painted) + 1;
    update(QRectF(left, 0, right - left, height()).toAlignedRect());
}

void LevelBar::setLevel(float level)
{
    if (level == m_target)
        return;
    // Has to be stored before showLevel is called, which compares against it to recognise the
    // final step and paint it however small it is.
    m_target = level;
    // A bar that is hidden, or has motion turned off, jumps to the level and leaves the moving
    // list, so it keeps no frames running.
    if (!Motion::isEnabled() || !isVisible()) {
        s_moving.removeOne(this);
        showLevel(level);
        return;
    }
    // A new level starts a new linear move from where the fill is; the clock keeps its beat.
    m_from = m_shown;
    m_movedAt = now();
    if (!s_moving.contains(this))
        s_moving.append(this);
    frames().start();
    frames().reported();
}

// The position follows from the time passed, not from the number of frames, so a late frame does
// not slow the move. From 0.2 to 0.6, 40 of the 80 milliseconds give 0.4. At the end the target
// itself is shown, free of rounding.
void LevelBar::step()
{
    const qreal progress = qreal(now() - m_movedAt) / levelMoveNanoseconds;
    if (progress >= 1) {
        s_moving.removeOne(this);
        showLevel(m_target);
        return;
    }
    showLevel(m_from + (qreal(m_target) - m_from) * progress);
}

qreal LevelBar::trackWidth() const
{
    return std::max<qreal>(0, width() - symbolBox - gap);
}

// The level is a share of the track and is expected between 0 and 1; 0.5 fills half of it.
qreal LevelBar::fillWidth() const
{
    return trackWidth() * m_shown;
}

// Both cached images depend on the look behind and around the bar, so they are dropped together
// and the next paint builds them again.
bool LevelBar::event(QEvent* event)
{
    if (PaintedBackdrop::changesLook(event)) {
        m_backdrop.forget();
        m_still = {};
    }
    return QWidget::event(event);
}

// Returns the backdrop with the symbol and the empty track drawn on it. The cache key tells
// whether the backdrop is still the one underneath; a new one causes a redraw. The reference
// points to a member and holds only until that is replaced or cleared.
const QImage& LevelBar::still(qreal ratio)
{
    const QImage& backdrop = m_backdrop.of(this, ratio);
    if (!m_still.isNull() && m_stillOver == backdrop.cacheKey())
        return m_still;
    m_stillOver = backdrop.cacheKey();
    m_still = backdrop.copy();
    QPainter painter(&m_still);
    painter.setRenderHint(QPainter::Antialiasing);
    Symbols::paint(painter, QRectF(0, 0, symbolBox, height()), m_symbol, 9, QFont::Normal,
                   Theme::Colors::textSecondary.resolve(this));
    const QRectF track(symbolBox + gap, (height() - trackHeight) / 2, trackWidth(), trackHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::Colors::surfaceRaised.resolve(this));
    painter.drawRoundedRect(track, trackHeight / 2, trackHeight / 2);
    return m_still;
}

void LevelBar::paintEvent(QPaintEvent* event)
{
    QPoint offset;
    QPaintDevice* device = redirected(&offset);
    // Takes the ratio of the device really painted on, which may differ from the widget's own when
    // painting is redirected. showLevel uses it to judge what a device pixel is.
    m_ratio = device ? device->devicePixelRatioF() : devicePixelRatioF();
    const QImage& base = still(m_ratio);
    // Records what this paint shows; showLevel measures its next strip from here. An empty fill
    // paints the still image directly and needs no copy.
    m_painted = fillWidth();
    const QImage* frame = &base;
    if (m_painted > 0) {
        // The buffer is kept between frames and allocated again only when size or format differ,
        // which the byte copy below relies on.
        if (m_frame.size() != base.size() || m_frame.format() != base.format()) {
            m_frame = QImage(base.size(), base.format());
            m_frame.setDevicePixelRatio(m_ratio);
        }
        // Copying the whole still image wipes the previous fill. The green is translucent, so
        // drawing it over the last frame would make it denser each time and leave a falling
        // level's old end visible.
        std::memcpy(m_frame.bits(), base.constBits(), std::size_t(base.sizeInBytes()));
        m_frame.setDevicePixelRatio(m_ratio);
        QPainter painter(&m_frame);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor green = Theme::systemGreen();
        green.setAlphaF(0.8);
        painter.setBrush(green);
        painter.drawRoundedRect(QRectF(symbolBox + gap, (height() - trackHeight) / 2, m_painted, trackHeight),
                                trackHeight / 2, trackHeight / 2);
        frame = &m_frame;
    }
    // Straight into the window's pixels when drawn unscaled; through a painter otherwise.
    if (!sharedPainter() && LevelBarFrame::copyInto(device, -offset, event->region(), *frame))
        return;
    QPainter painter(this);
    // Replaces the pixels instead of blending, since an opaque widget's old contents are not
    // cleared before it paints.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPointF(0, 0), *frame);
}

RecordingStatus::RecordingStatus(LiveNoteControl& control, QWidget* parent)
    : QWidget(parent),
      m_control(&control),
      m_clock(new ThemedLabel({}, Theme::systemFont(13, QFont::Medium), Theme::Colors::textSecondary, this)),
      m_micBar(new LevelBar(u"mic.fill"_s, this)),
      m_systemBar(new LevelBar(u"speaker.wave.2.fill"_s, this)),
      m_warning(new SymbolView(u"exclamationmark.triangle.fill"_s, 13, QFont::DemiBold,
                               AdaptiveColor{0xFF9F0A, 0xFF9F0A}, this))
{
    setObjectName(u"recordingStatus"_s);
    m_clock->setObjectName(u"elapsedClock"_s);
    m_micBar->setObjectName(u"microphoneLevel"_s);
    m_systemBar->setObjectName(u"systemAudioLevel"_s);
    m_warning->setObjectName(u"systemAudioWarning"_s);
    setFixedHeight(40);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(12);
    row->addWidget(m_clock);
    auto* bars = new QVBoxLayout();
    bars->setSpacing(5);
    bars->setAlignment(Qt::AlignVCenter);
    bars->addWidget(m_micBar);
    bars->addWidget(m_systemBar);
    row->addLayout(bars);
    row->addWidget(m_warning);
    // Levels go straight to their bar, without the full refresh that the rarer changes below
    // cause.
    connect(&control, &LiveNoteControl::micLevelChanged, this, [this] {
        if (m_control)
            m_micBar->setLevel(m_control->micLevel());
    });
    connect(&control, &LiveNoteControl::systemAudioLevelChanged, this, [this] {
        if (m_control)
            m_systemBar->setLevel(m_control->systemAudioLevel());
    });
    for (auto changed : {&LiveNoteControl::recordsMicrophoneChanged, &LiveNoteControl::recordsSystemAudioChanged,
                         &LiveNoteControl::systemAudioErrorChanged, &LiveNoteControl::startedAtChanged})
        connect(&control, changed, this, &RecordingStatus::refresh);
    refresh();
}

QString RecordingStatus::elapsed(double seconds)
{
    const auto whole = static_cast<qint64>(std::max(0.0, std::trunc(seconds)));
    return u"%1:%2"_s.arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// Setting the label only when the text differs avoids needless layout and repainting when several
// calls fall within one second.
void RecordingStatus::showTime(double seconds)
{
    const QString text = elapsed(seconds);
    if (m_clock->text() != text)
        m_clock->setText(text);
}

void RecordingStatus::refresh()
{
    if (!m_control)
        return;
    // Visibility is settled before the levels, because setLevel asks isVisible whether to move the
    // fill or jump.
    m_micBar->setVisible(m_control->recordsMicrophone());
    m_systemBar->setVisible(m_control->recordsSystemAudio());
    m_micBar->setLevel(m_control->micLevel());
    m_systemBar->setLevel(m_control->systemAudioLevel());
    const std::optional<QString>& error = m_control->systemAudioError();
    // An error counts only while system audio is recorded. This test also guards the access to the
    // error's text below.
    const bool warn = m_control->recordsSystemAudio() && error.has_value();
    m_warning->setVisible(warn);
    m_warning->setToolTip(warn ? error->toHtmlEscaped() : QString());
    m_clock->setVisible(m_control->startedAt().has_value());
    showTime(m_control->recordedTime());
}

// Brings clock, bars and warning up to the control's present state as the strip appears.
void RecordingStatus::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

void RecordingStatus::paintEvent(QPaintEvent* event)
{
    paintSourceCapsule(*this, event->rect());
}

}  // namespace corvane
