/*
 * Lays out one row of self-drawn controls on a glass pill and ties them to the notetaker
 * controller. Start, dismiss and the menu entries call the controller and change nothing in the
 * view themselves; new texts come back through detectedChanged, which runs refresh and hands them
 * to the caption. The caption and the start button measure and paint with the same fonts and
 * constants, so a size hint and its drawing have to change together. The pill is placed by hand on
 * each resize, while its row layout places the controls.
 */
#include "notetaker/panels/MeetingPromptView.h"

#include "notetaker/NotetakerController.h"
#include "ui/Appearance.h"
#include "ui/PillControls.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

constexpr qreal captionSpacing = 2;
constexpr qreal captionLead = 2;
constexpr qreal statusDot = 6;
constexpr qreal statusSpacing = 5;
constexpr qreal startPadding = 14;
constexpr qreal startIconSpacing = 6;
constexpr int controlHeight = 32;

QFont titleFont() { return Theme::systemFont(13, QFont::Medium); }
QFont statusFont() { return Theme::systemFont(11); }
QFont startFont() { return Theme::systemFont(13, QFont::Medium); }

// The green of a live call, as the dark appearance shows it.
QColor liveGreen() { return QColor(48, 209, 88); }

const QString startTitle = QStringLiteral("Start Notetaker");

// With the radius at half the height, a 32 × 32 rectangle becomes a circle of radius 16 and a
// wider one gets round ends. The point (1, 1) of that square lies about 21 from its centre, so a
// click there misses.
bool inCapsule(const QRect& rect, const QPoint& position)
{
    QPainterPath capsule;
    const qreal radius = rect.height() / 2.0;
    capsule.addRoundedRect(QRectF(rect), radius, radius);
    return capsule.contains(position);
}

}  // namespace

PromptCaption::PromptCaption(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Equal texts return early and cost neither a layout pass nor a repaint. Otherwise updateGeometry
// has to go with update, because sizeHint is computed from these two strings and the row would
// keep the old size.
void PromptCaption::setTexts(const QString& title, const QString& status)
{
    if (title == m_title && status == m_status)
        return;
    m_title = title;
    m_status = status;
    updateGeometry();
    update();
}

// The wider line decides: the title, or the status with its dot and gap, which add 6 + 5 = 11.
// Sizes are rounded up so that a fraction of a pixel does not cut the text.
QSize PromptCaption::sizeHint() const
{
    const QFontMetricsF title(titleFont());
    const QFontMetricsF status(statusFont());
    const qreal width = captionLead + std::max(title.horizontalAdvance(m_title),
                                               statusDot + statusSpacing + status.horizontalAdvance(m_status));
    return {qCeil(width), qCeil(title.height() + captionSpacing + status.height())};
}

QSize PromptCaption::minimumSizeHint() const
{
    // The title gives way first: it is cut at its tail, never the buttons.
    return {0, sizeHint().height()};
}

// Two pixels of the width go to the lead. In a widget narrower than that, the maximum keeps the
// limit at 0 instead of negative.
QString PromptCaption::shownTitle() const
{
    return QFontMetricsF(titleFont()).elidedText(m_title, Qt::ElideRight, std::max<qreal>(0, width() - captionLead));
}

void PromptCaption::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetricsF titleMetrics(titleFont());
    const QFontMetricsF statusMetrics(statusFont());
    // Centres the two lines as one block. Text is drawn from its baseline, so each line's ascent
    // is added to its top.
    const qreal top = (height() - (titleMetrics.height() + captionSpacing + statusMetrics.height())) / 2;

    painter.setFont(titleFont());
    painter.setPen(Qt::white);
    painter.drawText(QPointF(captionLead, top + titleMetrics.ascent()), shownTitle());

    const qreal statusTop = top + titleMetrics.height() + captionSpacing;
    const qreal dotTop = statusTop + (statusMetrics.height() - statusDot) / 2;
    // The dot is filled without an outline; the pen dropped here has to be set again before the
    // status text, which is drawn with it.
    painter.setPen(Qt::NoPen);
    painter.setBrush(liveGreen());
    painter.drawEllipse(QRectF(captionLead, dotTop, statusDot, statusDot));
    painter.setFont(statusFont());
    painter.setPen(Theme::white(0.6));
    const qreal statusLeft = captionLead + statusDot + statusSpacing;
    painter.drawText(QPointF(statusLeft, statusTop + statusMetrics.ascent()),
                     statusMetrics.elidedText(m_status, Qt::ElideRight, std::max<qreal>(0, width() - statusLeft)));
}

PromptStartButton::PromptStartButton(QWidget* parent) : QAbstractButton(parent)
{
    setText(startTitle);
    setAccessibleName(startTitle);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The symbol's box is a square with the side of its font's height, the same figure paintEvent
// uses. If the two differed, the label would no longer fit the room reserved for it.
QSize PromptStartButton::sizeHint() const
{
    const qreal label = QFontMetricsF(startFont()).horizontalAdvance(startTitle);
    const QFont symbolFont = Theme::systemFont(11, QFont::Bold);
    const qreal symbol = QFontMetricsF(symbolFont).height();
    return {qCeil(startPadding * 2 + symbol + startIconSpacing + label), controlHeight};
}

void PromptStartButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = Theme::Colors::accent.resolve(Appearance::Dark);
    if (isDown())
        fill = fill.darker(115);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    const qreal radius = height() / 2.0;
    painter.drawRoundedRect(QRectF(rect()), radius, radius);

    const qreal symbolBox = QFontMetricsF(Theme::systemFont(11, QFont::Bold)).height();
    Symbols::paint(painter, QRectF(startPadding, (height() - symbolBox) / 2, symbolBox, symbolBox), u"waveform"_s, 11,
                   QFont::Bold, Qt::white);
    painter.setFont(startFont());
    painter.setPen(Qt::white);
    // The rectangle has the button's full width and so runs past its right edge; with left
    // alignment only its left edge and height place the label.
    const QRectF label(startPadding + symbolBox + startIconSpacing, 0, width(), height());
    painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, startTitle);
}

// QAbstractButton asks this on a press and while the pressed pointer moves, so a press in a corner
// outside the capsule does not push the button down.
bool PromptStartButton::hitButton(const QPoint& position) const
{
    return inCapsule(rect(), position);
}

PromptOptionsButton::PromptOptionsButton(QWidget* parent) : QAbstractButton(parent)
{
    setFixedSize(32, 32);
    setToolTip(u"More options"_s);
    setAccessibleName(u"More options"_s);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void PromptOptionsButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::white(isDown() ? 0.22 : 0.14));
    painter.drawEllipse(QRectF(rect()));
    Symbols::paint(painter, rect(), u"chevron.down"_s, 11, QFont::DemiBold, Qt::white);
}

bool PromptOptionsButton::hitButton(const QPoint& position) const
{
    return inCapsule(rect(), position);
}

// The pill must stay declared before the controls in the class, because they take it as their
// parent in this initialiser list. The controller is held by reference and has to outlive the
// view.
MeetingPromptView::MeetingPromptView(NotetakerController& controller, QWidget* parent)
    : QWidget(parent),
      m_controller(controller),
      m_pill(new GlassPill(this)),
      m_caption(new PromptCaption(m_pill)),
      m_start(new PromptStartButton(m_pill)),
      m_options(new PromptOptionsButton(m_pill)),
      m_dismiss(new PillIconButton(u"xmark"_s, u"Dismiss"_s, std::nullopt, m_pill)),
      m_menu(new QMenu(this))
{
    setAppearance(this, Appearance::Dark);
    setFocusPolicy(Qt::NoFocus);
    m_pill->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    QHBoxLayout* row = m_pill->row();
    row->addWidget(new PillLogo(m_pill));
    // The stretch factor gives the caption the row's spare width, and its minimum width of 0 lets
    // it give way when space is short.
    row->addWidget(m_caption, 1);
    row->addWidget(m_start);
    row->addWidget(m_options);
    row->addWidget(m_dismiss);

    m_menu->addAction(u"Snooze for 2 min"_s, this, [this] { m_controller.snooze(); });
    m_menu->addSeparator();
    m_menu->addAction(u"Notetaker settings"_s, this, [this] { m_controller.openSettings(); });

    connect(m_start, &QAbstractButton::clicked, this, [this] { m_controller.acceptPrompt(); });
    connect(m_options, &QAbstractButton::clicked, this, &MeetingPromptView::showOptions);
    connect(m_dismiss, &QAbstractButton::clicked, this, [this] { m_controller.dismissPrompt(); });
    connect(&m_controller, &NotetakerController::detectedChanged, this, &MeetingPromptView::refresh);
    // The signal reports later changes only, so the first texts are fetched here.
    refresh();
}

void MeetingPromptView::refresh()
{
    m_caption->setTexts(m_controller.promptTitle(),
                        m_controller.detected() ? u"Meeting detected"_s : u"Now"_s);
}

// popup returns at once; a chosen entry arrives later through its action. The menu opens 4 below
// the button's lower edge.
void MeetingPromptView::showOptions()
{
    // A pop-up of its own: the call's window keeps the keyboard.
    m_menu->popup(m_options->mapToGlobal(QPoint(0, m_options->height() + 4)));
}

// With the inset of 8, a 480 × 60 view has its glass at (8, 8), 464 × 44 in size.
QRectF MeetingPromptView::glassRect() const
{
    // From the view's own size, which is known before its first layout.
    return QRectF(rect()).adjusted(inset, inset, -inset, -inset);
}

// For a 480 × 60 view the pill widget gets (7, 7) and 466 × 46, which puts its glass on glassRect.
// Both derive from the same inset and must keep doing so.
void MeetingPromptView::resizeEvent(QResizeEvent*)
{
    // The glass sits one pixel inside the pill widget, so the widget reaches one pixel further out.
    m_pill->setGeometry(rect().adjusted(inset - 1, inset - 1, -(inset - 1), -(inset - 1)));
}

}  // namespace corvane
