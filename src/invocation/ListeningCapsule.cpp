// The capsule shown while the microphone is open.
#include "invocation/PillViews.h"

#include "invocation/ListeningModel.h"
#include "invocation/PillViewSupport.h"
#include "ui/Glass.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>

namespace corvane {
using namespace pill_views;

// Builds the row once for a fixed mode; m_cancel and m_done are created only when hands-free. The
// model is kept by reference and must outlive the capsule. Its signals drive the waveform and the
// timer from then on.
ListeningCapsule::ListeningCapsule(ListeningModel& model, bool handsFree, QWidget* parent)
    : QWidget(parent), m_model(model), m_handsFree(handsFree), m_glass(new GlassPill(this)), m_clock(systemNow)
{
    auto* outer = new QHBoxLayout(this);
    // Push-to-talk leaves 8 of empty glass-free space after the capsule; it still takes presses.
    outer->setContentsMargins(0, 0, handsFree ? 0 : 8, 0);
    outer->setSpacing(0);
    outer->addWidget(m_glass);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    QHBoxLayout* row = m_glass->row();
    row->addWidget(new PillLogo(m_glass));
    m_timer = new PillTimer(0, true, m_glass);
    row->addWidget(m_timer);
    auto* wavePad = new QWidget(m_glass);
    auto* waveRow = new QHBoxLayout(wavePad);
    waveRow->setContentsMargins(4, 0, 4, 0);
    m_waveform = new Waveform(model.level(), model.micActive(), wavePad);
    waveRow->addWidget(m_waveform);
    row->addWidget(wavePad);
    if (handsFree) {
        row->addWidget(new PillDivider(m_glass));
        m_cancel = new PillIconButton(QStringLiteral("xmark"), tr("Cancel"), std::nullopt, m_glass);
        m_done = new PillIconButton(QStringLiteral("checkmark"), tr("Done"),
                                    Theme::Colors::accent.resolve(m_glass), m_glass);
        for (PillIconButton* button : {m_cancel, m_done}) {
            // A click must not move the keyboard focus to the button.
            button->setFocusPolicy(Qt::NoFocus);
            row->addWidget(button);
        }
        // The actions as the model holds them now.
        connect(m_cancel, &QAbstractButton::clicked, this, [action = model.onCancel()] {
            if (action)
                action();
        });
        connect(m_done, &QAbstractButton::clicked, this, [action = model.onConfirm()] {
            if (action)
                action();
        });
    }

    // Naming the capsule as the receiver ends these connections when it is destroyed, while the
    // model lives on.
    connect(&model, &ListeningModel::levelChanged, this, [this] { m_waveform->setLevel(m_model.level()); });
    connect(&model, &ListeningModel::micActiveChanged, this, [this] { m_waveform->setActive(m_model.micActive()); });
    connect(&model, &ListeningModel::startedAtChanged, this, &ListeningCapsule::refreshTimer);
    m_seconds.setInterval(1000);
    connect(&m_seconds, &QTimer::timeout, this, &ListeningCapsule::refreshTimer);
    // The model may already hold a start time, and then no signal would announce it.
    refreshTimer();
}

void ListeningCapsule::setClock(std::function<QDateTime()> clock)
{
    // Copied here and moved on the next line; the other order would leave the label with an
    // emptied clock. Waveform and label thus read the same time.
    m_clock = clock;
    m_waveform->setClock(std::move(clock));
    refreshTimer();
}

void ListeningCapsule::refreshTimer()
{
    const auto& startedAt = m_model.startedAt();
    const bool shown = startedAt.has_value();
    // Measured before the text changes, with 0 standing for a hidden label, so appearing and going
    // both count as a change of width. isHidden() is used because a label in a window not yet
    // shown is not visible either.
    const int before = m_timer->isHidden() ? 0 : m_timer->sizeHint().width();
    if (shown)
        m_timer->setSeconds(static_cast<double>(startedAt->msecsTo(m_clock())) / 1000.0);
    m_timer->setVisible(shown);
    if ((shown ? m_timer->sizeHint().width() : 0) != before) {
        // The label appeared, went or gained a digit: the capsule's size changes from the inside out.
        m_timer->updateGeometry();
        m_glass->updateGeometry();
        updateGeometry();
        // Sent after the geometry updates, and only when the width changed, not on every tick.
        Q_EMIT resized();
    }
    // This also runs on each tick, and starting an active timer would restart its interval. A
    // capsule that is not on screen does not tick.
    if (shown && isVisible() && !m_seconds.isActive())
        m_seconds.start();
    else if (!shown)
        m_seconds.stop();
}

// Brings the label up to date after time spent hidden and starts the ticking again if there is a
// start time.
void ListeningCapsule::showEvent(QShowEvent*) { refreshTimer(); }
void ListeningCapsule::hideEvent(QHideEvent*) { m_seconds.stop(); }

}  // namespace corvane
