#include "pages/RequestFold.h"

#include "backend/LinkCopy.h"
#include "foundation/ShownText.h"
#include "pages/PageSupport.h"
#include "pages/RequestSheet.h"
#include "ui/BasicViews.h"
#include "ui/ModalCenter.h"
#include "ui/SelectionControls.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// A fold's link is made already: its "making" answers at once.
LinkCopy::Making knownLink(QUrl url)
{
    co_return url;
}

}  // namespace

RequestFold::RequestFold(SyncRequestLink link, QUrl url, Clock& clock, RequestFoldCalls calls, QWidget* parent)
    : QWidget(parent), m_link(std::move(link)), m_url(std::move(url)),
      m_copyLink(new CopyLinkControl(clock, u"request link"_s, this)), m_calls(std::move(calls))
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    m_header = new RequestFoldHeader(this);
    QHBoxLayout* row = m_header->contentLayout();
    row->setSpacing(headerSpacing);
    // Each part is made on the widget its layout places it in: moved there after, it would take in
    // its new parent's font and palette again.
    QWidget* const rowWidget = row->parentWidget();
    m_box = new SelectionBox(false, [this] {
        if (m_state.selection.toggle)
            m_state.selection.toggle();
    }, rowWidget);
    QSizePolicy keep = m_box->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_box->setSizePolicy(keep);
    row->addWidget(m_box, 0, Qt::AlignVCenter);
    m_chevron = new FoldChevron(rowWidget);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    m_stack = new QWidget(rowWidget);
    m_stack->setFixedSize(stackWidth, StackThumb::height + 2 * qCeil(StackThumb::backing));
    m_stack->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_stack, 0, Qt::AlignVCenter);
    row->addSpacing(stackGap - headerSpacing);
    m_textSlot = new QWidget(rowWidget);
    auto* textLayout = new QVBoxLayout(m_textSlot);
    textLayout->setContentsMargins(0, 0, 0, 0);
    m_textSlot->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_textSlot, 1);

    m_actions = new QWidget(rowWidget);
    auto* actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(2);
    if (m_link.active) {
        m_copy = new RowIconButton(u"link"_s, tr("Copy link"), [this] { copy(); }, m_actions);
        actions->addWidget(m_copy);
    }
    m_menu = new RowMenu([this](QMenu& menu) { fillMenu(menu); }, m_actions);
    actions->addWidget(m_menu);
    keep = m_actions->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_actions->setSizePolicy(keep);
    row->addWidget(m_actions, 0, Qt::AlignVCenter);
    m_layout->addWidget(m_header);

    connect(m_header, &RequestFoldHeader::hoverChanged, this, [this](bool hovering) {
        m_hovering = hovering;
        applyVisibility();
    });
    connect(m_header, &RequestFoldHeader::clicked, this, &RequestFold::headerClicked);

    if (m_copy) {
        // Its link is known: copied at once, the checkmark for its time, and nothing over a later copy.
        m_copyLink->attach({[this](const QString& symbol) { m_copy->setSymbol(symbol); }, m_copy, tr("Copy link"), {},
                            [this](bool) { applyVisibility(); }});
    }
    // The text is made with the first state: made here, it would be made again at once.
    applyVisibility();
}

QString RequestFold::subtitle(const SyncRequestLink& link, qsizetype count)
{
    QStringList parts;
    if (link.kind == u"screenshot"_s)
        parts.append(tr("Screenshot"));
    else if (link.kind == u"recording"_s)
        parts.append(tr("Recording"));
    else
        parts.append(tr("Screenshot or recording"));
    parts.append(count == 1 ? tr("1 received") : tr("%1 received").arg(count));
    if (!link.active)
        parts.append(tr("off"));
    return parts.join(u" · "_s);
}

std::optional<QString> RequestFold::badge(int fresh)
{
    if (fresh < 1)
        return std::nullopt;
    return tr("%1 new").arg(fresh);
}

QString RequestFold::title() const
{
    return m_link.message ? ShownText::line(*m_link.message) : tr("Untitled request");
}

DeleteAction RequestFold::deleteAction() const
{
    const QString name = m_link.message ? ShownText::line(*m_link.message) : tr("this request");
    const qsizetype count = m_state.items.size();
    const QString message =
        count > 0 ? tr("The link stops working, and everything sent through it (%1) goes to the Trash.").arg(count)
                  : tr("The link stops working.");
    QPointer<const RequestFold> fold(this);
    return {tr("Delete “%1”?").arg(name), message, [fold] {
                if (fold && fold->m_calls.remove)
                    fold->m_calls.remove();
            }};
}

void RequestFold::setState(RequestFoldState state)
{
    // A link's items unchanged since the last state are mostly the very same list.
    const auto sameItems = [](const QList<ReceivedItem>& before, const QList<ReceivedItem>& after) {
        if (before.size() != after.size())
            return false;
        if (before.constData() == after.constData())
            return true;
        return std::equal(before.cbegin(), before.cend(), after.cbegin(),
                          [](const ReceivedItem& left, const ReceivedItem& right) { return left.id == right.id; });
    };
    const bool first = !m_stateSet;
    m_stateSet = true;
    const bool itemsChanged = first || !sameItems(m_state.items, state.items);
    // The text shows only the count and how many are new.
    const bool textChanged = m_state.items.size() != state.items.size() || m_state.fresh != state.fresh;
    const bool openChanged = m_state.isOpen != state.isOpen;
    // Rows mark only their own items as new, so only those ids' membership is compared: the seen
    // set holds every id ever seen, and each fold is handed it on every refresh.
    bool seenChanged = false;
    if (m_state.isOpen && !openChanged && !itemsChanged && m_content)
        seenChanged = std::any_of(state.items.cbegin(), state.items.cend(), [&](const ReceivedItem& item) {
            return m_state.seen.contains(item.id) != state.seen.contains(item.id);
        });
    m_state = std::move(state);

    if (itemsChanged)
        rebuildStack();
    if (first || textChanged)
        rebuildText();
    m_box->setSelected(m_state.selection.selected);
    m_header->setSelected(m_state.selection.selected);
    if (openChanged) {
        animateOpen(m_state.isOpen);
    } else if (m_state.isOpen && (itemsChanged || seenChanged || !m_content)) {
        if (!updateRows())
            rebuildContent();
    } else if (m_state.isOpen) {
        refreshItemSelection();
    }
    applyVisibility();
}

void RequestFold::rebuildStack()
{
    // A thumbnail still shown is moved rather than made again, so it does not ask for its picture twice.
    QHash<QString, StackThumb*> before;
    for (StackThumb* thumb : m_stack->findChildren<StackThumb*>(Qt::FindDirectChildrenOnly))
        before.insert(thumb->recordID(), thumb);
    const qsizetype shown = qMin<qsizetype>(3, m_state.items.size());
    // Newest last: rightmost and on top, each covering half of the one before.
    for (qsizetype position = 0; position < shown; ++position) {
        const ReceivedItem& item = m_state.items.at(shown - 1 - position);
        StackThumb* thumb = before.take(item.id);
        if (!thumb)
            thumb = new StackThumb(item.record(), *item.store, thumbWidth, m_stack);
        thumb->move(int(position * (thumbWidth / 2)), 0);
        thumb->raise();
        thumb->show();
    }
    qDeleteAll(before);
}

QList<StackThumb*> RequestFold::thumbs() const
{
    QList<StackThumb*> shown = m_stack->findChildren<StackThumb*>(Qt::FindDirectChildrenOnly);
    std::sort(shown.begin(), shown.end(), [](StackThumb* left, StackThumb* right) { return left->x() < right->x(); });
    return shown;
}

void RequestFold::rebuildText()
{
    delete m_text;
    m_text = new RowText(title(), badge(m_state.fresh), std::nullopt, 2, std::nullopt,
                         subtitle(m_link, m_state.items.size()), m_textSlot);
    m_textSlot->layout()->addWidget(m_text);
}

void RequestFold::applyVisibility()
{
    const bool selecting = m_state.selection.selecting;
    m_box->setVisible(selecting || m_hovering);
    m_actions->setVisible(!selecting && (m_hovering || copied()));
}

void RequestFold::headerClicked()
{
    if (m_state.selection.selecting) {
        if (m_state.selection.toggle)
            m_state.selection.toggle();
    } else if (m_calls.toggleOpen) {
        m_calls.toggleOpen();
    }
}

void RequestFold::fillMenu(QMenu& menu)
{
    if (m_link.active)
        menu.addAction(tr("Copy link"), this, [this] { copy(); });
    menu.addAction(tr("Edit"), this, [this] { requestRename(); });
    menu.addSeparator();
    QAction* remove = menu.addAction(tr("Delete"), this, [this] { requestDelete(); });
    remove->setProperty("destructive", true);
}

void RequestFold::copy()
{
    (void)m_copyLink->copy([url = m_url] { return knownLink(url); });
}

void RequestFold::requestRename()
{
    // Made on first use: a page holds many folds, and few are ever renamed.
    if (!m_rename) {
        m_rename = new ModalPresenter(this, renameWidth, [this](const DismissModal& dismiss) -> QWidget* {
            QPointer<RequestFold> fold(this);
            return new RenameRequestSheet(
                m_link.message.value_or(QString()),
                [fold](const QString& title) {
                    if (fold && fold->m_calls.rename)
                        fold->m_calls.rename(title);
                },
                dismiss);
        });
    }
    m_rename->setPresented(false);
    m_rename->setPresented(true);
}

bool RequestFold::isRenaming() const
{
    return m_rename && m_rename->isPresented();
}

void RequestFold::requestDelete()
{
    confirmsDelete(this, deleteAction());
}

}  // namespace corvane
