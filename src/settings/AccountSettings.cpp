/*
 * Builds the account page and keeps it in step with the settings state, the account and the sync.
 * The name being edited lives in the settings state: the field writes it there on each change, and
 * update() copies it back only if the two differ, which ends the loop. Changes in any of the three
 * sources lead to the same update(), which recomputes the whole page. Saving runs as a coroutine
 * that reports through the state, and signing out first asks a question whose text follows the
 * notetaker.
 */
#include "settings/AccountSettings.h"

#include "backend/Account.h"
#include "backend/Sync.h"
#include "notetaker/NotetakerController.h"
#include "settings/SettingRow.h"
#include "settings/SettingsGroup.h"
#include "settings/SettingsState.h"
#include "ui/Confirmation.h"
#include "ui/CorvaneButton.h"
#include "ui/CorvaneField.h"

#include <QLabel>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// Runs on after the page is gone; its answer belongs to the settings state, while there is one.
QCoro::Task<> sendName(QPointer<SettingsState> state, Account& account, QString name)
{
    // The name is a parameter by value, so it lives in the coroutine across this wait. The account
    // is only a reference and must still exist until the answer comes; the state may go meanwhile
    // and is checked afterwards.
    const Result<Done> updated = co_await account.updateName(name);
    if (!state)
        co_return;
    // A successful save clears the error left by an earlier attempt.
    state->setAccountError(updated.ok() ? std::nullopt : std::optional(Account::message(updated.error())));
}

}  // namespace

std::optional<QString> syncProblem(int pending, const std::optional<QString>& lastError)
{
    // An error with nothing pending is not worth showing, nor are pending items without an error.
    // With 3 pending and the error "Offline" the text is "3 items are still only on this computer:
    // Offline"; with 1 it starts "1 item is".
    if (!lastError || pending <= 0)
        return std::nullopt;
    // Digits only, whatever the locale's grouping.
    return QString::number(pending) + (pending == 1 ? u" item is"_s : u" items are"_s)
           + u" still only on this computer: "_s + *lastError;
}

QString signOutMessage(bool noteInProgress)
{
    return noteInProgress ? u"The note in progress is saved and ended."_s : u"You can sign in again anytime."_s;
}

AccountSettings::AccountSettings(SettingsState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    SettingsEnvironment& environment = state.environment();
    Account& account = environment.account;
    Sync& sync = environment.sync;

    m_nameField = new CorvaneField(nullptr, false);
    m_nameField->setPlaceholderText(u"Your name"_s);
    m_nameField->setAccessibleName(u"Name"_s);
    m_nameField->setFixedWidth(nameFieldWidth);
    m_saveButton = new CorvaneButton(u"Save"_s, {CorvaneButtonStyle::Kind::Secondary, CorvaneButtonStyle::Size::Small});
    auto* nameRow = new SettingRow(u"Name"_s, u"How you appear to your team."_s, {m_nameField, m_saveButton});
    m_emailRow = new SettingRow(u"Email"_s, QString());
    m_profile = new SettingsGroup(u"Profile"_s, std::nullopt, {nameRow, new RowDivider(), m_emailRow});

    m_cloudRow = new SettingRow(u"Not uploaded yet"_s, QString());
    m_cloud = new SettingsGroup(u"Cloud"_s, std::nullopt, {m_cloudRow});

    m_signOutButton =
        new CorvaneButton(u"Sign out"_s, {CorvaneButtonStyle::Kind::Outline, CorvaneButtonStyle::Size::Small});
    auto* signOutRow = new SettingRow(
        u"Sign out"_s, u"Corvane closes and opens again on the sign-in screen. Your shortcuts stop until you sign in."_s,
        {m_signOutButton});
    auto* session = new SettingsGroup(u"Session"_s, std::nullopt, {signOutRow});

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(SettingsState::contentSpacing);
    stack->addWidget(m_profile);
    stack->addWidget(m_cloud);
    stack->addWidget(session);

    // The state and the field are filled before the connections below, so this first fill doesn't
    // come back through textChanged.
    state.setAccountName(account.name());
    m_nameField->setText(state.accountName());
    connect(m_nameField, &QLineEdit::textChanged, &state, &SettingsState::setAccountName);
    connect(m_nameField, &QLineEdit::returnPressed, this, &AccountSettings::saveName);
    connect(m_saveButton, &QAbstractButton::clicked, this, &AccountSettings::saveName);
    connect(m_signOutButton, &QAbstractButton::clicked, this, &AccountSettings::askToSignOut);
    connect(&state, &SettingsState::stateChanged, this, &AccountSettings::update);
    connect(&account, &Account::userChanged, this, &AccountSettings::update);
    connect(&sync, &Sync::pendingChanged, this, &AccountSettings::update);
    connect(&sync, &Sync::lastErrorChanged, this, &AccountSettings::update);
    if (NotetakerController* notetaker = environment.notetaker) {
        // The question says what becomes of a note, as things stand while it is shown.
        connect(notetaker, &LiveNoteControl::stateChanged, this, [this] {
            // There is a question only while one is open; at other times a change of the notetaker
            // has nothing to update. The label is found by its object name, "message".
            if (QWidget* question = signOutQuestion())
                if (auto* message = question->findChild<QLabel*>(u"message"_s))
                    message->setText(signOutMessage(noteInProgress()));
        });
    }
    // The signals only report later changes, so the first contents are set here.
    update();
}

void AccountSettings::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Unsaved edits go when the page comes into view again.
    if (!event->spontaneous()) {
        // Skipped for spontaneous shows, which come from the window system, for example when a
        // minimized window is restored; edits survive those.
        m_state.setAccountName(m_state.environment().account.name());
        if (m_nameField->text() != m_state.accountName())
            m_nameField->setText(m_state.accountName());
    }
}

bool AccountSettings::canSave() const
{
    const QString name = m_state.accountName().trimmed();
    // With the account name "Ann", typing " Ann " or only spaces leaves nothing to save.
    return !name.isEmpty() && name != m_state.environment().account.name();
}

void AccountSettings::saveName()
{
    // Return in the field arrives here even while the Save button is disabled, so the check is
    // needed again.
    if (!canSave())
        return;
    // The field keeps what was typed; the account gets it without the spaces around it.
    sendName(QPointer<SettingsState>(&m_state), m_state.environment().account, m_state.accountName().trimmed());
}

void AccountSettings::askToSignOut()
{
    // Set before the question opens; the last callback clears it, provided the state still exists
    // by then.
    m_state.setConfirmingSignOut(true);
    Account& account = m_state.environment().account;
    QPointer<SettingsState> state(&m_state);
    Confirmation::ask(
        this, signOutTitle, signOutMessage(noteInProgress()), u"Sign out"_s,
        // Whatever the service answers, the session kept here goes and the application starts afresh.
        [&account] { (void)account.signOut(); },
        [state] {
            if (state)
                state->setConfirmingSignOut(false);
        });
}

QWidget* AccountSettings::signOutQuestion() const
{
    // Found through the same widget that askToSignOut() passes to ask().
    return Confirmation::pending(this);
}

bool AccountSettings::noteInProgress() const
{
    // No notetaker running yet: no note either.
    const NotetakerController* notetaker = m_state.environment().notetaker;
    return notetaker && notetaker->state() != NotetakerController::State::Idle;
}

// Hides QWidget::update(): within this class the name refreshes the page's contents and does not
// merely schedule a repaint.
void AccountSettings::update()
{
    // Setting the same text again would move the cursor to the end while the user types in the
    // middle of the name.
    if (m_nameField->text() != m_state.accountName())
        m_nameField->setText(m_state.accountName());
    m_saveButton->setEnabled(canSave());
    m_profile->setFooter(m_state.accountError());
    const std::optional<AuthUser>& user = m_state.environment().account.user();
    m_emailRow->setDetail(user ? user->email : QString());
    const Sync& sync = m_state.environment().sync;
    const std::optional<QString> problem = syncProblem(sync.pending(), sync.lastError());
    // The whole group is hidden unless there is a problem, so its row may keep an old text unseen.
    m_cloud->setVisible(problem.has_value());
    if (problem)
        m_cloudRow->setDetail(*problem);
}

}  // namespace corvane
