/*
 * Two modal sheets for request links: one makes a link, the other renames one. The making sheet
 * holds a form and a result in one column and shows one at a time, depending on whether a link is
 * there yet. A try runs as a coroutine that sends the trimmed title through the callback, and its
 * link or its error is stored in members that a single method turns into what is shown. A link
 * that arrives outside a try goes the same way. The renaming sheet only passes a changed title to
 * its callback and dismisses itself.
 */
#include "pages/RequestSheet.h"

#include "backend/LinkCopy.h"
#include "ui/BasicViews.h"
#include "ui/CorvaneButton.h"
#include "ui/CorvaneField.h"
#include "ui/ModalActions.h"
#include "ui/Theme.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QShortcut>
#include <QVBoxLayout>

namespace corvane {

namespace {

// The created link on its faint rounded plate, one line cut in the middle.
class LinkPlate final : public QWidget {
public:
    explicit LinkPlate(QWidget* child, QWidget* parent = nullptr) : QWidget(parent)
    {
        auto* layout = new QVBoxLayout(this);
        const int padding = RequestSheet::linkPadding;
        layout->setContentsMargins(padding, padding, padding, padding);
        layout->addWidget(child);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        // The alpha comes to 15 of 255: 255 * 0.06 is 15.3, rounded.
        painter.fillPath(shape, QColor(255, 255, 255, qRound(255 * 0.06)));
    }
};

}  // namespace

RequestSheet::RequestSheet(Create create, std::function<void()> onCreated, DismissModal dismiss, QWidget* parent)
    : QWidget(parent), m_create(std::move(create)), m_onCreated(std::move(onCreated)), m_dismiss(std::move(dismiss))
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    stack->addWidget(new ModalTitle(tr("New request")), 0, Qt::AlignLeft);

    m_form = new QWidget();
    auto* form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(16);
    m_name = new CorvaneField(nullptr, true);
    m_name->setPlaceholderText(tr("Bug on the checkout page"));
    form->addWidget(labelledField(tr("Title"), m_name));
    auto* note = new ThemedLabel(
        tr("Only you see it: it names the link in Requests. They pick a screenshot or a recording."),
        Theme::Fonts::caption(), Theme::Colors::textTertiary);
    note->setWordWrap(true);
    form->addWidget(note);
    stack->addWidget(m_form);

    m_created = new QWidget();
    auto* created = new QVBoxLayout(m_created);
    created->setContentsMargins(0, 0, 0, 0);
    created->setSpacing(16);
    m_confirmation = new ThemedLabel({}, Theme::Fonts::body(), Theme::Colors::textSecondary);
    m_confirmation->setWordWrap(true);
    created->addWidget(m_confirmation);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // 12.5 rounds up to 13 pixels.
    mono.setPixelSize(qRound(linkPointSize));  // the kit sizes its type in pixels
    m_linkLabel = new ThemedLabel({}, mono, Theme::Colors::textPrimary);
    m_linkLabel->setElideMode(Qt::ElideMiddle);
    m_linkLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    created->addWidget(new LinkPlate(m_linkLabel));
    auto* doneRow = new QHBoxLayout();
    doneRow->addStretch(1);
    m_done = new CorvaneButton(tr("Done"), {CorvaneButtonStyle::Kind::Primary, CorvaneButtonStyle::Size::Small});
    connect(m_done, &QAbstractButton::clicked, this, [this] { m_dismiss(); });
    doneRow->addWidget(m_done);
    created->addLayout(doneRow);
    stack->addWidget(m_created);

    m_errorLabel = new ThemedLabel({}, Theme::Fonts::caption(), AdaptiveColor{0xFF3B30, 0xFF453A});
    m_errorLabel->setWordWrap(true);
    stack->addWidget(m_errorLabel);

    // `this->` is needed because the constructor's parameter `create` hides the method. The task
    // is dropped on purpose: a QCoro task starts at once and runs on without its handle.
    m_actions = new ModalActions(tr("Create request link"), true, [this] { m_dismiss(); }, [this] { (void)this->create(); });
    stack->addWidget(m_actions);

    connect(m_name, &QLineEdit::textChanged, this, &RequestSheet::apply);
    // Comes last because it touches widgets of both the form and the result; it also hides the
    // result until there is a link.
    apply();
}

// Everything used between the await and the check of `self` is a local of the coroutine, since the
// sheet may be deleted while it is suspended.
QCoro::Task<> RequestSheet::create()
{
    const QString title = m_name->text().trimmed();
    if (title.isEmpty() || m_working)
        co_return;
    m_working = true;
    m_error.reset();
    // A repeated title moves to the end instead of being listed twice: tries with A, B, A leave B,
    // A, while A, A leaves just A and so needs no rename.
    m_sent.removeAll(title);
    m_sent.append(title);
    apply();
    QPointer self(this);
    const Create make = m_create;  // the sheet may go while the account answers
    const std::function<void()> onCreated = m_onCreated;
    const LinkCopy::Copy made = co_await make(title);
    // Before the check of `self`, so that a link made after the sheet was closed is still
    // announced.
    if (made.link && onCreated)
        onCreated();
    if (!self)
        co_return;
    // Must be cleared before apply(), which would otherwise leave the button disabled and reading
    // "Creating…".
    m_working = false;
    if (made.link && !m_link) {
        m_link = made.link;
        m_linkState = LinkCopy::stateOf(made.outcome);
        agreeOnTitle();
    } else if (!made.link) {
        // The form stays up with its text, so the user can try again from there.
        m_error = CopyLink::sentence(LinkCopy::stateOf(made.outcome));
    }
    apply();
}

void RequestSheet::adopt(const QUrl& link)
{
    if (m_link || m_working)
        return;
    m_link = link;
    // Ready rather than Copied makes copied() false, so the confirmation asks the user to select
    // the link.
    m_linkState = LinkState::Ready;
    m_error.reset();
    agreeOnTitle();
    apply();
}

// Runs at most once per form: both callers first check that m_link is empty, and nothing empties
// it again.
void RequestSheet::agreeOnTitle()
{
    // Tries that were not waited for may land in any order: the last title sent is made the one kept.
    if (m_sent.size() > 1 && m_rename)
        m_rename(m_sent.last());
}

// Works out the whole display from m_link, m_working, m_error and the field, so it can be called
// again after any change of them.
void RequestSheet::apply()
{
    const bool created = m_link.has_value();
    m_form->setVisible(!created);
    m_actions->setVisible(!created);
    m_created->setVisible(created);
    if (created) {
        // The field is the fallback for a link adopted before any try sent a title.
        const QString name = m_sent.isEmpty() ? m_name->text().trimmed() : m_sent.last();
        // Not copied (the user copied something else meanwhile, or it came after the wait): what is on the
        // clipboard stays, and the link is here to copy.
        m_confirmation->setText(
            copied() ? tr("The link is copied. Send it to anyone: what they send shows up in Requests, under “%1”.")
                           .arg(name)
                     : CopyLink::what(m_linkState) + u' ' +
                           tr("Select it below and send it to anyone: what they send shows up in Requests, under “%1”.")
                               .arg(name));
        m_linkLabel->setText(m_link->toString(QUrl::FullyEncoded));
        m_done->setFocus();
    }
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));
    m_actions->confirmButton()->setText(m_working ? tr("Creating…") : tr("Create request link"));
    m_actions->setActionDisabled(m_working || m_name->text().trimmed().isEmpty());
    if (created) {
        // Return now means Done; the form's shortcuts went with its actions.
        if (!findChild<QShortcut*>(QStringLiteral("done"))) {
            // Main and keypad Enter are separate keys. Both shortcuts carry the same name, so
            // finding either one stops a later apply() from adding duplicates, which Qt would
            // treat as ambiguous and not activate.
            for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
                auto* enter = new QShortcut(QKeySequence(key), this);
                enter->setObjectName(QStringLiteral("done"));
                connect(enter, &QShortcut::activated, m_done, &QAbstractButton::click);
            }
        }
    }
}

RenameRequestSheet::RenameRequestSheet(const QString& name, std::function<void(const QString& title)> save,
                                       DismissModal dismiss, QWidget* parent)
    : QWidget(parent), m_save(std::move(save)), m_dismiss(std::move(dismiss))
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    stack->addWidget(new ModalTitle(tr("Edit request")), 0, Qt::AlignLeft);

    auto* fieldStack = new QWidget();
    auto* fields = new QVBoxLayout(fieldStack);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(6);
    m_name = new CorvaneField(nullptr, true);
    m_name->setPlaceholderText(tr("Title"));
    m_name->setText(name);
    m_filledName = m_name->text();
    fields->addWidget(m_name);
    auto* note = new ThemedLabel(tr("Only you see it: it names the link in Requests."), Theme::Fonts::caption(),
                                 Theme::Colors::textTertiary);
    note->setWordWrap(true);
    fields->addWidget(note);
    stack->addWidget(fieldStack);

    // The starting state is worked out here because the field was filled before textChanged was
    // connected, so the handler below has not run for it.
    m_actions = new ModalActions(tr("Save"), name.trimmed().isEmpty(), [this] { m_dismiss(); }, [this] { done(); });
    stack->addWidget(m_actions);
    connect(m_name, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_actions->setActionDisabled(text.trimmed().isEmpty()); });
}

// The raw text is compared but the trimmed one is saved: a stored title with a trailing space,
// left alone, is not sent, while "Bug" edited to "Bugs " is saved as "Bugs". A blank title leaves
// the sheet open.
void RenameRequestSheet::done()
{
    const QString title = m_name->text().trimmed();
    if (title.isEmpty())
        return;
    if (m_save && m_name->text() != m_filledName)
        m_save(title);
    m_dismiss();
}

}  // namespace corvane
