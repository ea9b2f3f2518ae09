/*
 * Picks the one warning that fits the state of a live note and draws it as a card. choose() reads
 * the controller afresh and returns at the first case that holds, so the order of its tests is the
 * priority. The result is text plus actions whose callbacks refer to the controller; NoticeCard
 * turns these into labels and buttons and copies the callbacks into its click handlers. The
 * controller must therefore outlive the notice and the cards built from it.
 */
#include "notetaker/panels/LiveNotices.h"

#include "notetaker/LiveNoteControl.h"
#include "ui/BasicViews.h"
#include "ui/ClockText.h"
#include "ui/CorvaneButton.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

class OrangeSymbol final : public QWidget {
public:
    OrangeSymbol(const QString& symbol, QWidget* parent) : QWidget(parent), m_symbol(symbol)
    {
        setObjectName(u"noticeSymbol"_s);
        // The class is local to these sources, so the property lets others read which symbol is
        // shown.
        setProperty("symbol", symbol);
        setFixedSize(16, 18);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Lowered by one to sit on the title's first line.
        Symbols::paint(painter, QRectF(0, 1, 16, 17), m_symbol, 13, QFont::DemiBold, Theme::systemOrange());
    }

private:
    QString m_symbol;
};

}  // namespace

bool LiveNotice::systemAudioIsOff(const LiveNoteControl& control)
{
    return control.systemAudioPermission() == SystemAudioPermission::Denied || control.systemAudioError().has_value();
}

// Takes the controller as non-const because the actions call back into it. The tests that come
// first hide the later ones: a paused note with a full disk gives the disk notice even if it was
// also paused by sleep.
std::optional<LiveNotice> LiveNotice::choose(LiveNoteControl& control)
{
    using State = LiveNoteControl::State;
    const State state = control.state();
    // Said before anything else: nothing more is being recorded.
    if (state == State::Paused && control.diskFullAt()) {
        // Nothing recorded: there is nothing to keep, and the recording has yet to start.
        if (*control.diskFullAt() <= 0) {
            return LiveNotice{u"externaldrive"_s, u"The disk is full"_s,
                              u"Recording couldn't start: there's no room left on the disk for this note's audio. "
                              u"Make room on the disk, then Resume to start recording."_s,
                              {}};
        }
        return LiveNotice{u"externaldrive"_s, u"The disk is full"_s,
                          u"Recording stopped at "_s + ClockText::format(*control.diskFullAt()) +
                              u": there's no room left on the disk for this note's audio. What was recorded until "
                              u"then is kept. Make room on the disk, then Resume to keep recording."_s,
                          {}};
    }
    // recordsSystemAudio() comes first so that a note meant to record the microphone alone gives
    // no warning about a refused permission.
    if (state == State::Recording && control.recordsSystemAudio() && systemAudioIsOff(control)) {
        LiveNotice notice{u"speaker.slash"_s, u"System audio is off"_s,
                          u"Corvane can't hear the others in the call, only your mic."_s, {}};
        // Only where the desktop has a settings pane for it.
        if (control.canOpenPermissions(Permissions::Pane::AudioCapture)) {
            notice.actions.append({u"Open Settings"_s, [&control] {
                                       control.openPermissions(Permissions::Pane::AudioCapture);
                                   }});
        }
        return notice;
    }
    // The state is tested too, because the length watch goes on during a pause and its flag can
    // stay set.
    if (state == State::Recording && control.nearMaxLength()) {
        return LiveNotice{u"timer"_s, u"Notetaker stops soon"_s,
                          u"This note stops in 5 minutes, at the maximum length set in Settings → Notetaker. "
                          u"It's saved with everything so far."_s,
                          {{u"Stop now"_s, [&control] { control.endNote(); }}}};
    }
    // Goes by the flag alone, without asking for Recording as the two cases above do.
    if (control.micSeemsSilent()) {
        const QString name = control.micName().value_or(u"your mic"_s);
        // Ignore does more than close the notice: the dismissal keeps later microphone passes from
        // raising it again.
        return LiveNotice{u"mic.slash"_s, u"Not hearing your mic"_s,
                          u"No sound from "_s + name +
                              u" in the last minute. Check it isn't muted, or pick another mic under the title."_s,
                          {{u"Ignore"_s, [&control] { control.dismissSilenceWarning(); }}}};
    }
    // A pause that sleep did not cause falls through to no notice.
    if (state == State::Paused && control.pausedBySleep())
        return LiveNotice{u"moon"_s, u"Paused while your computer slept"_s, u"Resume to keep recording this note."_s, {}};
    return std::nullopt;
}

// Takes what it needs from the notice and keeps no link to it, so a changed notice needs a new
// card.
NoticeCard::NoticeCard(const LiveNotice& notice, QWidget* parent) : QWidget(parent)
{
    setObjectName(u"notice"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(inset, inset, inset, inset);
    row->setSpacing(12);
    row->addWidget(new OrangeSymbol(notice.symbol, this), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout();
    column->setSpacing(4);
    auto* title = new ThemedLabel(notice.title, Theme::systemFont(13.5, QFont::DemiBold), Theme::Colors::textPrimary);
    title->setObjectName(u"noticeTitle"_s);
    title->setTextFormat(Qt::PlainText);
    auto* message = new ThemedLabel(notice.message, Theme::Fonts::body(), Theme::Colors::textSecondary);
    message->setObjectName(u"noticeMessage"_s);
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    column->addWidget(title);
    column->addWidget(message);
    // Without actions the row is left out altogether, as its spacing and top margin would leave a
    // gap under the message.
    if (!notice.actions.isEmpty()) {
        auto* buttons = new QHBoxLayout();
        buttons->setContentsMargins(0, 4, 0, 0);
        buttons->setSpacing(8);
        for (const LiveNotice::Action& action : notice.actions) {
            auto* button = new CorvaneButton(
                action.title, {CorvaneButtonStyle::Kind::Secondary, CorvaneButtonStyle::Size::Small}, this);
            button->setObjectName(u"noticeAction"_s);
            // Copied because the notice may be gone by the time of the click; the test matters
            // because calling an empty std::function throws.
            connect(button, &QAbstractButton::clicked, this, [run = action.run] {
                if (run)
                    run();
            });
            buttons->addWidget(button);
        }
        // Keeps the buttons at the left instead of letting them share the whole width.
        buttons->addStretch(1);
        column->addLayout(buttons);
    }
    row->addLayout(column, 1);
}

void NoticeCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inward, so the 1-pixel border is not cut off at the widget's edge.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(Theme::Colors::border.resolve(this), 1));
    painter.setBrush(Theme::Colors::surfaceRaised.resolve(this));
    painter.drawRoundedRect(shape, cornerRadius, cornerRadius);
}

}  // namespace corvane
