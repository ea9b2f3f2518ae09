/*
 * Holds the modal shown in a window and links it to the presenter whose flag asked for it. A
 * presenter turned on builds the content and hands it, with its own id, to the centre found among
 * its view's ancestors. A dismissal empties the centre first and then runs the callback, which
 * turns the flag off; the close() that follows finds no matching owner and does nothing.
 */
#include "ui/ModalCenter.h"

#include <QEvent>

namespace corvane {

ModalCenter::ModalCenter(QWidget* root) : QObject(root) {}

ModalCenter::~ModalCenter()
{
    // The pointer is null by now if the content was already destroyed with its parent widget.
    delete m_content.data();
}

ModalCenter* ModalCenter::of(const QWidget* widget)
{
    for (const QWidget* at = widget; at; at = at->parentWidget())
        if (auto* center = at->findChild<ModalCenter*>(QString(), Qt::FindDirectChildrenOnly))
            return center;
    return nullptr;
}

void ModalCenter::present(const QUuid& owner, qreal width, QWidget* content, std::function<void()> onDismiss)
{
    setContent(content);
    setWidth(width);
    setOwner(owner);
    setOnDismiss(std::move(onDismiss));
}

void ModalCenter::close(const QUuid& owner)
{
    if (m_owner != owner)
        return;
    clear();
}

void ModalCenter::dismiss()
{
    // Copied because clear() empties the member. Running it last lets the callback present another
    // modal without having it cleared.
    const std::function<void()> onDismiss = m_onDismiss;
    clear();
    if (onDismiss)
        onDismiss();
}

void ModalCenter::clear()
{
    setContent(nullptr);
    setOwner(std::nullopt);
    setOnDismiss({});
}

void ModalCenter::setContent(QWidget* content)
{
    // The member changes before the signal, so listeners read the new content while the old one
    // still exists.
    QPointer<QWidget> old = m_content;
    m_content = content;
    Q_EMIT contentChanged();
    // Later, not now: the old content may be the one whose button is closing it.
    if (old && old != content) {
        old->hide();
        old->deleteLater();
    }
}

void ModalCenter::setWidth(qreal width)
{
    if (qFuzzyCompare(width, m_width))
        return;
    m_width = width;
    Q_EMIT widthChanged(width);
}

void ModalCenter::setOwner(std::optional<QUuid> owner)
{
    if (owner == m_owner)
        return;
    m_owner = owner;
    Q_EMIT ownerChanged();
}

void ModalCenter::setOnDismiss(std::function<void()> onDismiss)
{
    m_onDismiss = std::move(onDismiss);
    Q_EMIT onDismissChanged();
}

ModalPresenter::ModalPresenter(QWidget* view, qreal width, ModalContent content)
    : QObject(view), m_view(view), m_width(width), m_content(std::move(content)), m_owner(QUuid::createUuid())
{
    view->installEventFilter(this);
}

ModalPresenter::~ModalPresenter()
{
    if (m_center)
        m_center->close(m_owner);
}

void ModalPresenter::setPresented(bool presented)
{
    if (presented == m_presented)
        return;
    m_presented = presented;
    Q_EMIT presentedChanged(presented);
    react();
}

bool ModalPresenter::eventFilter(QObject* watched, QEvent* event)
{
    // Appearing with the flag already true presents at once.
    if (watched == m_view && event->type() == QEvent::Show && m_presented)
        react();
    return false;
}

ModalCenter* ModalPresenter::center()
{
    // A failed search is not remembered: a view placed in its window later finds the centre on the
    // next try.
    if (!m_center)
        m_center = ModalCenter::of(m_view);
    return m_center;
}

void ModalPresenter::react()
{
    if (!m_presented) {
        if (m_center)
            m_center->close(m_owner);
        return;
    }
    ModalCenter* centre = center();
    // A hidden view waits for its Show event. The owner test keeps a view that is shown again from
    // rebuilding a modal already up.
    if (!centre || !m_view || !m_view->isVisible() || centre->owner() == m_owner)
        return;
    QPointer<ModalCenter> guard(centre);
    QWidget* content = m_content ? m_content(DismissModal{[guard] {
        if (guard)
            guard->dismiss();
    }})
                                 : new QWidget();
    QPointer<ModalPresenter> self(this);
    centre->present(m_owner, m_width, content, [self] {
        if (self)
            self->setPresented(false);
    });
}

}  // namespace corvane
