/*
 * Runs one copy-link button as a small state machine. copy() and open() go to Making, await the
 * link, then show the outcome and schedule its return to Idle. What can arrive late (a resumed
 * coroutine, a late answer, a timer) carries the m_item it began with and changes nothing once
 * reset() has moved that on. Drawing happens in show() alone, and only between attach() and
 * detach().
 */
#include "pages/CopyLinkControl.h"

#include "foundation/Clock.h"
#include "ui/LinkNote.h"

#include <QWidget>

using namespace Qt::StringLiterals;

namespace corvane {

CopyLinkControl::CopyLinkControl(Clock& clock, QString what, QObject* parent)
    : QObject(parent), m_clock(clock), m_what(std::move(what))
{
}

LinkNote* CopyLinkControl::note() const
{
    return m_note.data();
}

void CopyLinkControl::attach(Parts parts)
{
    m_parts = std::move(parts);
    m_attached = true;
    show(m_state);
}

void CopyLinkControl::detach()
{
    m_attached = false;
    m_parts = {};
    m_note = nullptr;  // it went with the place's widgets
}

void CopyLinkControl::reset()
{
    // Counted up before the redraw: a copy begun for item 3 resumes to find 4 and stops, while
    // Idle already lets a new one start.
    ++m_item;
    show(LinkState::Idle);
}

QCoro::Task<> CopyLinkControl::copy(std::function<LinkCopy::Making()> make)
{
    if (m_state == LinkState::Making || !make)
        co_return;
    QPointer self(this);
    const quint64 item = m_item;
    show(LinkState::Making);
    LinkCopy::Late late = lateFor(item);
    // Each argument named: g++ 12 destroys a temporary of a co_await's expression twice.
    LinkCopy::Making making = make();
    QString what = m_what;
    const LinkCopy::Copy copy = co_await LinkCopy::whenMade(m_clock, std::move(making), std::move(what), std::move(late));
    // The control may be destroyed during the wait, so self is tested before m_item, which is a
    // member.
    if (!self || m_item != item)
        co_return;
    const LinkState state = LinkCopy::stateOf(copy.outcome);
    show(state);
    clearAfter(state == LinkState::Copied ? copiedFor : saidFor, state);
}

LinkCopy::Late CopyLinkControl::lateFor(quint64 item)
{
    // Said only while the note about the wait is up: a link made meanwhile is ready for the next click.
    return [self = QPointer(this), item](const Result<QUrl>& made) {
        if (!self || self->m_item != item || self->m_state != LinkState::TimedOut)
            return;
        const LinkState now = made.ok() ? LinkState::Ready : LinkState::Failed;
        self->show(now);
        // The timer set for TimedOut does not cut this short. With TimedOut shown at 0 ms and an
        // answer at 4000, that timer finds Ready at 6000 and leaves it; this one clears it at
        // 10000.
        self->clearAfter(saidFor, now);
    };
}

QCoro::Task<> CopyLinkControl::open(std::function<LinkCopy::Making()> make,
                                    std::function<void(const Result<QUrl>& made)> use)
{
    if (m_state == LinkState::Making || !make)
        co_return;
    QPointer self(this);
    const quint64 item = m_item;
    show(LinkState::Making);
    LinkCopy::Late late = lateFor(item);
    LinkCopy::Making making = make();
    QString what = m_what;
    const std::optional<Result<QUrl>> made =
        co_await LinkCopy::within(m_clock, std::move(making), std::move(what), std::move(late));
    if (!self || m_item != item)
        co_return;
    // Opened: the browser says the rest.
    const LinkState state = !made ? LinkState::TimedOut : made->ok() ? LinkState::Idle : LinkState::Failed;
    show(state);
    if (state != LinkState::Idle)
        clearAfter(saidFor, state);
    // Past the deadline made is empty and use is not called, while a failure does reach it.
    if (made && use)
        use(*made);
}

void CopyLinkControl::clearAfter(std::chrono::milliseconds delay, LinkState state)
{
    m_clock.schedule(delay, this, [this, item = m_item, state] {
        if (m_item == item && m_state == state)
            show(LinkState::Idle);
    });
}

void CopyLinkControl::show(LinkState state)
{
    m_state = state;
    if (!m_attached)
        return;
    const bool copied = state == LinkState::Copied;
    if (m_parts.symbol)
        m_parts.symbol(copied ? u"checkmark"_s : u"link"_s);
    if (m_parts.button)
        m_parts.button->setToolTip(copied ? CopyLink::copied() : m_parts.help);
    if (m_parts.pin)
        m_parts.pin(state != LinkState::Idle);
    // After detach() m_note is null and this does nothing; otherwise the old note goes before the
    // next is placed.
    delete m_note.data();
    m_note = m_parts.placeNote ? makeLinkNote(state) : nullptr;
    if (m_note)
        m_parts.placeNote(m_note);
}

}  // namespace corvane
