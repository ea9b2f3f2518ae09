/*
 * Draws the account forms and runs their requests. AuthView holds one step, and the account's
 * new-password flag overrides it; refresh() derives the form's look from these and runs again
 * after each edit, step change and request phase. A click or the Return key goes through submit()
 * to the coroutine run(), which copies the fields, awaits the account and then changes the step or
 * sets the error. m_working has to be set before the first await and cleared after the last, since
 * it keeps the button disabled meanwhile.
 */
#include "app/AuthView.h"

#include "app/AccountAccess.h"
#include "backend/Account.h"
#include "ui/Appearance.h"
#include "ui/BasicViews.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// The system's red, which the error line uses.
constexpr AdaptiveColor systemRed{0xFF3B30, 0xFF453A};

// Built from the same constant that primaryEnabled() checks, so the hint and the rule cannot drift
// apart: with 8 it reads "At least 8 characters."
QString minimumHint()
{
    return u"At least "_s + QString::number(AuthView::passwordMinimum) + u" characters."_s;
}

// A borderless text button in the accent colour.
class AuthLink final : public QAbstractButton {
public:
    AuthLink(const QString& title, QWidget* parent) : QAbstractButton(parent)
    {
        setText(title);
        setFont(Theme::Fonts::body());
        setCursor(Qt::PointingHandCursor);
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 2, metrics.height()};
    }

protected:
    // The colour is resolved at each paint, so a changed theme needs only a repaint; while
    // pressed, the text drops to 60 % of its alpha.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QColor colour = Theme::Colors::accent.resolve(this);
        if (isDown())
            colour.setAlphaF(colour.alphaF() * 0.6);
        painter.setPen(colour);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }
};

// A label above a field, with an optional hint below: label, field and hint 6 apart.
QWidget* fieldRow(QWidget* parent, QLabel** label, QLineEdit* field, QWidget** hint, const QString& labelText,
                  const QString& hintText = {})
{
    // The row takes ownership of the field, which arrives without a parent. The label and hint are
    // handed back only where the caller passes a pointer, because refresh() later changes those of
    // the password row and no others.
    auto* row = new QWidget(parent);
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* title = new ThemedLabel(labelText, Theme::systemFont(12.5, QFont::Medium), Theme::Colors::textSecondary, row);
    layout->addWidget(title);
    field->setParent(row);
    layout->addWidget(field);
    auto* help = new ThemedLabel(hintText, Theme::Fonts::caption(), Theme::Colors::textTertiary, row);
    help->setWordWrap(true);
    help->setVisible(!hintText.isEmpty());
    layout->addWidget(help);
    if (label)
        *label = title;
    if (hint)
        *hint = help;
    return row;
}

}  // namespace

// Counts boundaries after the start, so an "e" followed by a combining accent is one character
// although it is two QChars. Empty text has no further boundary, the finder returns -1 and the
// count is 0.
int graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

bool isValidEmail(const QString& email)
{
    const QStringList pieces = email.trimmed().toLower().split(u'@', Qt::SkipEmptyParts);
    return pieces.size() == 2 && pieces[1].contains(u'.');
}

AuthLineEdit::AuthLineEdit(QWidget* parent) : QLineEdit(parent)
{
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setFont(Theme::systemFont(14));
    setTextMargins(12, 9, 12, 9);
    applyColours();
}

bool AuthLineEdit::event(QEvent* event)
{
    // The constructor may run before the field has a parent, as it does for the fields of
    // AuthView, so the colours are resolved again once fieldRow() has placed it.
    if (isAppearanceChange(event) || event->type() == QEvent::ParentChange)
        applyColours();
    return QLineEdit::event(event);
}

void AuthLineEdit::applyColours()
{
    QPalette colours = palette();
    // The line edit must not fill its own background, or it would cover the rounded box that
    // paintEvent() draws beneath the text.
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Window, Qt::transparent);
    colours.setColor(QPalette::Text, Theme::Colors::textPrimary.resolve(this));
    colours.setColor(QPalette::Highlight, Theme::Colors::accent.resolve(this));
    colours.setColor(QPalette::HighlightedText, Qt::white);
    // setPalette() sends a palette change back through event() and asks for a repaint, and both
    // lead here again. Setting it only when something differs ends that circle.
    if (colours != palette())
        setPalette(colours);
}

void AuthLineEdit::paintEvent(QPaintEvent* event)
{
    applyColours();
    {
        // This painter lives in its own block so that it has ended before the base class opens
        // another one on the same widget.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);  // the stroke lies inside the edge
        painter.setBrush(Theme::Colors::surfaceRaised.resolve(this));
        painter.setPen(QPen(Theme::Colors::border.resolve(this), 1));
        painter.drawRoundedRect(box, 10, 10);
    }
    QLineEdit::paintEvent(event);
}

AuthPrimaryButton::AuthPrimaryButton(QWidget* parent) : QAbstractButton(parent), m_spinner(new QTimer(this))
{
    setFont(Theme::systemFont(14, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_spinner->setInterval(80);
    // Eight phases of 80 ms make one turn in 640 ms. The timer runs only while the button is
    // working, so an idle button causes no repaints.
    connect(m_spinner, &QTimer::timeout, this, [this] {
        m_spinnerPhase = (m_spinnerPhase + 1) % 8;
        update();
    });
}

void AuthPrimaryButton::setWorking(bool working)
{
    // Called from every refresh(), also on each keystroke; without this check a running timer
    // would be restarted each time and the spinner would stall.
    if (m_working == working)
        return;
    m_working = working;
    if (working)
        m_spinner->start();
    else
        m_spinner->stop();
    update();
}

QSize AuthPrimaryButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Leaves 16 pixels on either side of the title and 10 above and below. The title counts even
    // while the spinner replaces it, which keeps the size steady.
    return {metrics.horizontalAdvance(text()) + 32, metrics.height() + 20};
}

void AuthPrimaryButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.45);
    QColor fill = Theme::Colors::accent.resolve(this);
    if (isDown())
        fill.setAlphaF(fill.alphaF() * 0.85);
    const QRectF box = rect();
    // Half the height as corner radius turns the rectangle into a capsule at any size.
    const qreal radius = box.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, radius, radius);
    if (m_working) {
        // A small spinner; the title keeps its place, invisible.
        const QPointF centre = box.center();
        for (int i = 0; i < 8; ++i) {
            const qreal angle = (i * 45.0) * M_PI / 180.0;
            // The added 8 keeps the remainder from going negative. In phase 3, spoke 3 gets 0 and
            // is the faintest at 0.25 alpha, while spoke 2 gets 7/8 and is the brightest at about
            // 0.91. As the phase grows, the bright spoke moves clockwise, since y points down.
            const qreal fade = ((i - m_spinnerPhase + 8) % 8) / 8.0;
            painter.setPen(QPen(Theme::white(0.25 + 0.75 * fade), 1.6, Qt::SolidLine, Qt::RoundCap));
            const QPointF direction(std::cos(angle), std::sin(angle));
            // Each spoke runs from 3.5 to 7 pixels from the centre, leaving the middle open.
            painter.drawLine(centre + direction * 3.5, centre + direction * 7);
        }
        return;
    }
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text());
}

// Initialisers run in the order of declaration in the class, so m_column and m_signInLinks must
// stay declared before the widgets that take them as parent. The three fields start without a
// parent and get one from fieldRow(). The account is held by reference and must outlive the view.
AuthView::AuthView(AccountAccess& account, QWidget* parent)
    : QWidget(parent), m_account(account), m_column(new QWidget(this)),
      m_title(new ThemedLabel({}, Theme::Fonts::display(), Theme::Colors::textPrimary, m_column)),
      m_subtitle(new ThemedLabel({}, Theme::Fonts::body(), Theme::Colors::textSecondary, m_column)),
      m_errorLine(new ThemedLabel({}, Theme::Fonts::body(), systemRed, m_column)), m_name(new AuthLineEdit),
      m_email(new AuthLineEdit), m_password(new AuthLineEdit), m_primary(new AuthPrimaryButton(m_column)),
      m_signInLinks(new QWidget(m_column)), m_forgot(new AuthLink(u"Forgot password?"_s, m_signInLinks)),
      m_create(new AuthLink(u"Create an account"_s, m_signInLinks)),
      m_haveAccount(new AuthLink(u"Already have an account? Sign in"_s, m_column)),
      m_back(new AuthLink(u"Back to sign in"_s, m_column))
{
    setObjectName(u"auth"_s);
    m_password->setEchoMode(QLineEdit::Password);
    m_name->setObjectName(u"name"_s);
    m_email->setObjectName(u"email"_s);
    m_password->setObjectName(u"password"_s);
    // A title wider than the column ("Choose a new password") goes onto a second line, never cut.
    m_title->setWordWrap(true);
    m_subtitle->setWordWrap(true);
    m_errorLine->setWordWrap(true);

    auto* header = new QWidget(m_column);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(8);
    auto* logo = new SymbolView(u"bolt.fill"_s, 22, QFont::Normal, Theme::Colors::accent, header);
    // The fixed size keeps the column from stretching the symbol over its full width.
    logo->setFixedSize(logo->sizeHint());
    headerLayout->addWidget(logo);
    headerLayout->addSpacing(6);
    headerLayout->addWidget(m_title);
    headerLayout->addWidget(m_subtitle);

    m_nameRow = fieldRow(m_column, nullptr, m_name, nullptr, u"Name"_s);
    m_emailRow = fieldRow(m_column, nullptr, m_email, nullptr, u"Email"_s);
    m_passwordRow = fieldRow(m_column, &m_passwordLabel, m_password, &m_passwordHint, u"Password"_s, minimumHint());

    auto* links = new QHBoxLayout(m_signInLinks);
    links->setContentsMargins(0, 0, 0, 0);
    links->addWidget(m_forgot);
    links->addStretch();
    links->addWidget(m_create);

    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(columnSpacing);
    // One order from top to bottom serves all steps: refresh() hides the rows a step does not use,
    // and the layout gives hidden rows no space. The casts give the list a single element type.
    for (QWidget* row : {header, static_cast<QWidget*>(m_errorLine), m_nameRow, m_emailRow, m_passwordRow,
                         static_cast<QWidget*>(m_primary), m_signInLinks, static_cast<QWidget*>(m_haveAccount),
                         static_cast<QWidget*>(m_back)})
        column->addWidget(row);
    // Without an alignment the links would fill the column, and a click far to the right of their
    // text would count.
    column->setAlignment(m_haveAccount, Qt::AlignLeft);
    column->setAlignment(m_back, Qt::AlignLeft);
    m_column->setFixedWidth(columnWidth);

    auto* outer = new QVBoxLayout(this);
    outer->addStretch(1);
    outer->addWidget(m_column, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    connect(m_forgot, &QAbstractButton::clicked, this, [this] { setStep(Step::ForgotPassword); });
    connect(m_create, &QAbstractButton::clicked, this, [this] { setStep(Step::SignUp); });
    connect(m_haveAccount, &QAbstractButton::clicked, this, [this] { setStep(Step::SignIn); });
    connect(m_back, &QAbstractButton::clicked, this, [this] { setStep(Step::SignIn); });
    connect(m_primary, &QAbstractButton::clicked, this, &AuthView::submit);
    for (QLineEdit* field : {m_name, m_email, m_password})
        connect(field, &QLineEdit::textChanged, this, &AuthView::refresh);
    // The flag can change while the view is open, for instance when a new password is due, and the
    // form then has to switch without a call to setStep().
    connect(&account, &AccountAccess::needsNewPasswordChanged, this, [this] {
        refresh();
        focusFirstField();
    });
    // Has to follow the code above: the row pointers, the password label and its hint are assigned
    // only in this body, and refresh() uses them all.
    refresh();
}

bool AuthView::showsNewPassword() const
{
    return m_account.needsNewPassword();
}

QString AuthView::normalisedEmail() const
{
    // The same trimming and lower-casing that isValidEmail() applies, so the address sent is the
    // one that was checked.
    return m_email->text().trimmed().toLower();
}

bool AuthView::validEmail() const
{
    return isValidEmail(m_email->text());
}

// The new-password form is not a step of its own. m_step keeps its value underneath, and the view
// is back on that step once the account drops the flag.
QString AuthView::title() const
{
    if (showsNewPassword())
        return u"Choose a new password"_s;
    switch (m_step) {
    case Step::SignIn: return u"Sign in to Corvane"_s;
    case Step::SignUp: return u"Create your account"_s;
    case Step::ForgotPassword: return u"Reset your password"_s;
    case Step::CheckEmail:
    case Step::ResetSent: return u"Check your email"_s;
    }
    return {};
}

// No value means no subtitle line at all; refresh() hides the label then, so it leaves no gap.
std::optional<QString> AuthView::subtitle() const
{
    if (showsNewPassword())
        return minimumHint();
    switch (m_step) {
    case Step::SignIn: return std::nullopt;
    case Step::SignUp: return u"Your notes, recordings and screenshots are saved to your account."_s;
    case Step::ForgotPassword: return u"We'll email you a link to choose a new one."_s;
    case Step::CheckEmail:
        return u"We sent a link to "_s + m_sentTo + u". Open it on this computer to finish creating your account."_s;
    case Step::ResetSent:
        return u"We sent a link to "_s + m_sentTo + u". Open it on this computer to choose a new password."_s;
    }
    return std::nullopt;
}

// The minimum length counts only where a password is being chosen. Signing in asks just for a
// non-empty one, so a password of 5 characters can be submitted there but not on sign up.
bool AuthView::primaryEnabled() const
{
    const QString password = m_password->text();
    if (showsNewPassword())
        return graphemeCount(password) >= passwordMinimum;
    switch (m_step) {
    case Step::SignIn: return validEmail() && !password.isEmpty();
    case Step::SignUp:
        return !m_name->text().trimmed().isEmpty() && validEmail() && graphemeCount(password) >= passwordMinimum;
    case Step::ForgotPassword: return validEmail();
    case Step::CheckEmail:
    case Step::ResetSent: return false;
    }
    return false;
}

QAbstractButton* AuthView::link(const QString& title) const
{
    for (QAbstractButton* link : {m_forgot, m_create, m_haveAccount, m_back}) {
        // isVisibleTo() asks whether the link would show if the view did, so the lookup also works
        // before the view is on screen.
        if (link->text() == title && link->isVisibleTo(this))
            return link;
    }
    return nullptr;
}

void AuthView::setStep(Step step, const QString& address)
{
    // Asking again for the step and address already shown changes nothing, and an error on display
    // stays.
    if (step == m_step && address == m_sentTo)
        return;
    m_step = step;
    // Steps that name no address pass an empty one, so going back to sign in also forgets the
    // confirmed address. The text in the fields is kept: an email typed for sign in is still there
    // on the reset form.
    m_sentTo = address;
    m_error.reset();
    refresh();
    focusFirstField();
}

void AuthView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Step changes made before the view was visible could not set the focus, so it is done here.
    focusFirstField();
}

void AuthView::focusFirstField()
{
    // Rows are judged relative to the view below, so this check alone stops a view that is not on
    // screen from taking the focus.
    if (!isVisible())
        return;
    const QList<QLineEdit*> fields{m_name, m_email, m_password};
    QWidget* focused = QApplication::focusWidget();
    for (QLineEdit* field : fields) {
        if (focused == field && field->isVisibleTo(this))
            return;
    }
    // Also in a window that is not active yet: the field takes the keys once it is.
    for (QLineEdit* field : fields) {
        // The first field that shows wins: the name on sign up, the email on sign in and reset,
        // the password on the new-password form. The confirmations have none, and the focus stays
        // where it is.
        if (field->isVisibleTo(this)) {
            field->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void AuthView::accountLinkFailed(const QVariant& object)
{
    // When the view is already on sign in, setStep() returns early and clears nothing, so the
    // reset that follows is needed for that case.
    setStep(Step::SignIn);
    // The step change has cleared any earlier message; a message that is not text shows nothing.
    m_error.reset();
    if (object.typeId() == QMetaType::QString)
        m_error = object.toString();
    refresh();
}

// Rebuilds the whole form from the current state and keeps nothing between calls, so it may be
// called at any time after construction. Changes to m_step, m_error or m_working show only after a
// call to it.
void AuthView::refresh()
{
    const bool newPassword = showsNewPassword();
    m_title->setText(title());
    const std::optional<QString> sub = subtitle();
    m_subtitle->setText(sub.value_or(QString()));
    m_subtitle->setVisible(sub.has_value());
    m_errorLine->setText(m_error.value_or(QString()));
    m_errorLine->setVisible(m_error.has_value());
    // Wrapped lines keep their full height: the centred column gets no height-for-width from its layout.
    for (QLabel* label : {static_cast<QLabel*>(m_title), static_cast<QLabel*>(m_subtitle), m_errorLine})
        label->setMinimumHeight(label->text().isEmpty() ? 0 : label->heightForWidth(columnWidth));

    // False on the two confirmations, which have nothing to submit. The button is hidden there, so
    // the text chain below may leave its old title.
    const bool form = newPassword || m_step == Step::SignIn || m_step == Step::SignUp || m_step == Step::ForgotPassword;
    m_nameRow->setVisible(!newPassword && m_step == Step::SignUp);
    m_emailRow->setVisible(!newPassword && (m_step == Step::SignIn || m_step == Step::SignUp ||
                                            m_step == Step::ForgotPassword));
    m_passwordRow->setVisible(newPassword || m_step == Step::SignIn || m_step == Step::SignUp);
    m_passwordLabel->setText(newPassword ? u"New password"_s : u"Password"_s);
    m_passwordHint->setVisible(!newPassword && m_step == Step::SignUp);
    m_primary->setVisible(form);
    if (newPassword)
        m_primary->setText(u"Save password"_s);
    else if (m_step == Step::SignIn)
        m_primary->setText(u"Sign in"_s);
    else if (m_step == Step::SignUp)
        m_primary->setText(u"Create account"_s);
    else if (m_step == Step::ForgotPassword)
        m_primary->setText(u"Send link"_s);
    // primaryEnabled() knows nothing of a running request, so the working state is added here.
    // submit() relies on this to refuse a second request.
    m_primary->setEnabled(primaryEnabled() && !m_working);
    m_primary->setWorking(m_working);
    m_signInLinks->setVisible(!newPassword && m_step == Step::SignIn);
    m_haveAccount->setVisible(!newPassword && m_step == Step::SignUp);
    // That leaves the reset form and both confirmations.
    m_back->setVisible(!newPassword && m_step != Step::SignIn && m_step != Step::SignUp);
}

// A line edit passes Return on to its parent after handling it, so the key arrives here from any
// of the fields. Key_Enter is the one on the keypad.
void AuthView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        submit();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The task starts running at the call and goes on to its first suspension, by which time it has
// disabled the button. Its result is dropped because run() reports failures through m_error.
void AuthView::submit()
{
    // A disabled button does nothing, also from the Return key.
    if (m_primary->isHidden() || !m_primary->isEnabled())
        return;
    (void)run();
}

QCoro::Task<> AuthView::run()
{
    // The view may be destroyed while a request is under way. After each await the guard is tested
    // before any member is touched.
    QPointer guard(this);
    AccountAccess& account = m_account;
    // The form is fixed here along with the field values, so a step changed during the wait cannot
    // alter which request this is.
    const bool newPassword = showsNewPassword();
    const Step step = m_step;
    // The address the request goes to, which the confirmation names even if the field changes meanwhile.
    const QString email = normalisedEmail();
    const QString name = m_name->text().trimmed();
    const QString password = m_password->text();
    m_working = true;
    m_error.reset();
    refresh();

    std::optional<Error> failure;
    if (newPassword) {
        const Result<Done> result = co_await account.setNewPassword(password);
        if (!guard)
            co_return;
        // Clearing the field triggers refresh() through textChanged, but m_working is still true,
        // so the button stays disabled until the end.
        if (result.ok())
            m_password->clear();
        else
            failure = result.error();
    } else if (step == Step::SignIn) {
        // Success changes no step here; the view only leaves its working state.
        const Result<Done> result = co_await account.signIn(email, password);
        if (!guard)
            co_return;
        if (!result.ok())
            failure = result.error();
    } else if (step == Step::SignUp) {
        const Result<bool> result = co_await account.signUp(name, email, password);
        if (!guard)
            co_return;
        // A result can succeed and still carry false. Only true leads to the confirmation; with
        // false the form stays as it is, without a message.
        if (!result.ok())
            failure = result.error();
        else if (result.value()) {
            setStep(Step::CheckEmail, email);
        }
    } else if (step == Step::ForgotPassword) {
        const Result<Done> result = co_await account.sendPasswordReset(email);
        if (!guard)
            co_return;
        if (!result.ok())
            failure = result.error();
        else {
            // Names the address captured at the start, which is the one the request used.
            setStep(Step::ResetSent, email);
        }
    }
    // Set after the branches because setStep() clears m_error; the refresh() below then shows the
    // message and enables the button again together.
    if (failure)
        m_error = Account::message(*failure);
    m_working = false;
    refresh();
}

void AuthView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintOpaqueSurface(painter, this);
}

void paintOpaqueSurface(QPainter& painter, const QWidget* widget)
{
    // The window has an alpha channel for the signed-in content; these screens stay opaque.
    QColor surface = Theme::Colors::surface.resolve(widget);
    // Any transparency in the theme's surface colour is removed, so nothing behind the window
    // shines through.
    surface.setAlphaF(1.0);
    painter.fillRect(widget->rect(), surface);
}

}  // namespace corvane
