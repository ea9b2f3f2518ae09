/*
 * Shows the running recording as a pill with a clock, a status text and buttons, plus a
 * confirmation card when the controller asks for one. The buttons only call the controller; the
 * widgets change when its signals come back through refresh and refreshCard. Both end in layOut,
 * which places the pill and card and emits shapeChanged. The panel answers by taking the new drawn
 * shape, so the clickable area follows what is visible.
 */
#include "recording/panels/RecordingControls.h"

#include "recording/RecordingController.h"
#include "ui/PillControls.h"
#include "ui/SelectionControls.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace corvane {

// The clock, divider and status are built with m_pill, so it must stay declared before them in the
// class: members are initialised in declaration order.
RecordingControls::RecordingControls(RecordingController& controller, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_pill(new GlassPill(this)), m_clock(new PillTimer(0, true, m_pill)),
      m_divider(new PillDivider(m_pill)), m_status(new QLabel(m_pill)), m_tick(new QTimer(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    QHBoxLayout* row = m_pill->row();
    // The layout holds the pill at its size hint, so it shrinks and grows as its items are hidden
    // and shown.
    row->setSizeConstraint(QLayout::SetFixedSize);
    row->addWidget(new PillLogo(m_pill));
    row->addWidget(m_clock);
    row->addWidget(m_divider);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setFont(Theme::systemFont(13, QFont::Medium));
    m_status->setContentsMargins(8, 0, 8, 0);
    QPalette palette = m_status->palette();
    palette.setColor(QPalette::WindowText, Theme::white(0.9));
    m_status->setPalette(palette);
    row->addWidget(m_status);
    m_controls = new PillControls(m_pill, row, false, u"recording"_s,
                                  {[this] { m_controller.stop(); },
                                   [this] {
                                       // Decided at click time from the controller's state, so
                                       // this one callback serves both pausing and resuming.
                                       if (m_controller.state().is(RecordingState::Kind::Paused))
                                           m_controller.resume();
                                       else
                                           m_controller.pause();
                                   },
                                   [this] { m_controller.askRestart(); }, [this] { m_controller.askDiscard(); }});
    m_tick->setInterval(1000);
    connect(m_tick, &QTimer::timeout, this, &RecordingControls::tick);
    connect(&m_controller, &RecordingController::stateChanged, this, &RecordingControls::refresh);
    connect(&m_controller, &RecordingController::confirmingDiscardChanged, this, &RecordingControls::refreshCard);
    connect(&m_controller, &RecordingController::confirmingRestartChanged, this, &RecordingControls::refreshCard);
    // The size comes first because layOut centres on width(). Both refreshes then run once by
    // hand, as the signals report only later changes and a recording may already be under way.
    resize(fittingSize);
    refresh();
    refreshCard();
}

void RecordingControls::refresh()
{
    const RecordingState& state = m_controller.state();
    using Kind = RecordingState::Kind;
    const bool running = state.isRunning();
    m_clock->setVisible(running);
    if (state.is(Kind::Recording)) {
        m_clock->setLive(true);
        // Sets the time at once; the timer's first timeout comes a full second later.
        tick();
        m_tick->start();
    } else {
        m_tick->stop();
        if (state.is(Kind::Paused)) {
            // With the timer stopped, the clock is set to the elapsed time held in the paused
            // state.
            m_clock->setSeconds(state.elapsed);
            m_clock->setLive(false);
        }
    }
    QString status;
    if (state.is(Kind::Countdown))
        status = u"Recording in %1…"_s.arg(state.secondsLeft);
    else if (state.is(Kind::Starting))
        status = u"Starting…"_s;
    else if (state.is(Kind::Saving))
        status = u"Saving…"_s;
    m_status->setText(status);
    // Hidden when empty, or its 8 of margin on either side would still widen the pill.
    m_status->setVisible(!status.isEmpty());
    m_controls->setPaused(state.is(Kind::Paused));
    for (QWidget* button : m_controls->buttons())
        button->setVisible(running);
    layOut();
}

void RecordingControls::tick()
{
    // The time is read from the controller instead of being counted here, so late or missed ticks
    // add no error.
    m_clock->setSeconds(m_controller.elapsedSeconds());
}

void RecordingControls::refreshCard()
{
    QString title;
    QString message;
    QString action;
    std::function<void()> confirm;
    // If both confirmations are pending, the discard one is shown.
    if (m_controller.confirmingDiscard()) {
        title = u"Delete this recording?"_s;
        message = u"The recording is deleted and can't be recovered."_s;
        action = u"Delete"_s;
        confirm = [this] { m_controller.discard(); };
    } else if (m_controller.confirmingRestart()) {
        title = u"Restart this recording?"_s;
        message = u"What's recorded so far is deleted, and a new recording starts right away."_s;
        action = u"Restart"_s;
        confirm = [this] { m_controller.restart(); };
    }
    // The title stands for the whole card: the same question keeps the card already shown, while
    // going from discard to restart replaces it. Two cards with the same title would be taken for
    // one.
    if (title == m_cardTitle)
        return;
    m_cardTitle = title;
    // Its own button may be what asked: the old card goes once the click is over.
    if (m_card) {
        // Hidden now because deleteLater waits for the event loop, and the old card would
        // otherwise stay visible beside the new one.
        m_card->hide();
        m_card->deleteLater();
    }
    m_card = nullptr;
    if (!title.isEmpty()) {
        m_card = new ConfirmationCard(title, message, action, true, [this] { m_controller.keepRecording(); },
                                      std::move(confirm), this);
        m_card->show();
    }
    layOut();
}

void RecordingControls::layOut()
{
    // Sizes are settled before the moves, since centring needs the new width: a 300-wide pill in a
    // 500-wide view goes to x = 100. The signal goes last so that listeners read the final
    // geometry.
    m_pill->adjustSize();
    m_pill->move((width() - m_pill->width()) / 2, 6);
    if (m_card) {
        m_card->adjustSize();
        m_card->move((width() - m_card->width()) / 2, cardTop);
    }
    Q_EMIT shapeChanged();
}

QRegion RecordingControls::drawnShape() const
{
    // Half the height as radius gives the capsule outline. The gap between pill and card belongs
    // to neither region, so it takes no clicks.
    QRegion shape = FloatingPanel::roundedRegion(m_pill->geometry(), m_pill->height() / 2.0);
    if (m_card)
        shape += FloatingPanel::roundedRegion(m_card->geometry(), 18);
    return shape;
}

RecordingControlsPanel::RecordingControlsPanel(RecordingController& controller)
    : FloatingPanel(Stacking::Managed, new RecordingControls(controller))
{
    setWindowTitle(u"Recording controls"_s);
    connect(controls(), &RecordingControls::shapeChanged, this, [this] { setDrawnShape(controls()->drawnShape()); });
    // The view laid itself out in its constructor, before the connection above existed, so the
    // first shape has to be fetched here.
    setDrawnShape(controls()->drawnShape());
    // The handle is asked for at each left press, as the pill's geometry changes with the state.
    // The card lies outside it, so a press there starts no drag.
    enableDragging(0, [this] { return controls()->pill()->geometry(); });
}

void RecordingControlsPanel::presentAtHome()
{
    present(std::nullopt, PanelGeometry::controlsTop, 0);
}

}  // namespace corvane
