/*
 * Runs the assistant-connectors page: it copies the server address, loads the connected assistants
 * and revokes them one by one. Backend calls run as coroutines in MCPSettingsTasks, which hand
 * their answers to finishLoad() and finishRevoke(). Those change the list, the error and the set
 * of running revokes, and rebuildRows() then draws the card from these three. A successful revoke
 * does not edit the list itself but starts a new load.
 */
#include "settings/MCPSettings.h"

#include "backend/client/BackendAuth.h"
#include "foundation/Clock.h"
#include "settings/SettingRow.h"
#include "settings/SettingsGroup.h"
#include "ui/CorvaneButton.h"

#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

const QString connectedDetail = u"Assistants you connect show up here."_s;

}  // namespace

// The page's backend calls; each may end after the page is gone, and then drops its answer.
class MCPSettingsTasks {
public:
    // The QPointer turns null when the page is destroyed, so it is checked after the await. The
    // backend is held by reference and must outlive the call.
    static QCoro::Task<> load(QPointer<MCPSettings> page, BackendAuth& auth, quint64 generation)
    {
        const Result<QList<OAuthGrant>> answer = co_await auth.oauthGrants();
        if (!page)
            co_return;
        if (!answer.ok()) {
            // None stands for a failed load, which keeps it apart from an account with no
            // assistants.
            page->finishLoad(generation, std::nullopt);
            co_return;
        }
        QList<AssistantGrant> grants;
        grants.reserve(answer.value().size());
        for (const OAuthGrant& grant : answer.value())
            grants.append(AssistantGrant::from(grant));
        page->finishLoad(generation, grants);
    }

    // The id is taken by value, since the caller's grant may be gone by the time the answer
    // arrives.
    static QCoro::Task<> revoke(QPointer<MCPSettings> page, BackendAuth& auth, QString clientID)
    {
        const Result<Done> revoked = co_await auth.revokeOAuthGrant(clientID);
        if (page)
            page->finishRevoke(clientID, revoked.ok());
    }
};

MCPSettings::MCPSettings(Services services, QWidget* parent) : QWidget(parent), m_services(std::move(services))
{
    m_copyButton = new CorvaneButton(u"Copy"_s, {CorvaneButtonStyle::Kind::Secondary, CorvaneButtonStyle::Size::Small});
    m_copyButton->setAccessibleName(u"Copy server URL"_s);
    m_serverRow = new SettingRow(u"Server URL"_s, serverUrl(), {m_copyButton});
    auto* connect = new SettingsGroup(
        u"Connect an assistant"_s,
        u"Paste it in Claude \u2192 Settings \u2192 Connectors \u2192 Add custom connector, then sign in with your "
        "Corvane account."_s,
        {m_serverRow});
    m_connected = new SettingsGroup(u"Connected"_s, std::nullopt, {});

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(groupSpacing);
    stack->addWidget(connect);
    stack->addWidget(m_connected);

    // Qualified because the local variable named connect hides the member function.
    QObject::connect(m_copyButton, &QAbstractButton::clicked, this, &MCPSettings::copyServerUrl);
    rebuildRows();
}

QString MCPSettings::serverUrl() const
{
    return mcpServerUrl(m_services.site).toString();
}

void MCPSettings::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as when a minimised window is
    // restored, and don't reload the list.
    if (!event->spontaneous())
        load();
}

void MCPSettings::load()
{
    // The list on screen stays until the answer comes: "Loading…" shows only before the first one.
    MCPSettingsTasks::load(QPointer<MCPSettings>(this), m_services.auth, ++m_loads);
}

// Uses the current generation without starting a load, so the answer of a load still running is
// applied over this one when it comes.
void MCPSettings::apply(const QList<AssistantGrant>& grants)
{
    finishLoad(m_loads, grants);
}

void MCPSettings::finishLoad(quint64 generation, const std::optional<QList<AssistantGrant>>& grants)
{
    // If load 1 is still running when load 2 starts, m_loads is 2 and the answer carrying 1 is
    // dropped here, leaving list and error untouched.
    if (generation != m_loads) {
        Q_EMIT loadFinished(false);
        return;
    }
    if (grants) {
        m_grants = *grants;
        // Also clears the message of an earlier failed disconnect.
        m_error.reset();
    } else {
        // Empty rather than none, so rebuildRows() no longer shows "Loading…".
        m_grants = QList<AssistantGrant>();
        m_error = loadFailed;
    }
    // A revoked assistant's row is gone now, or its revoke is still running.
    QSet<QString> running;
    // Keeps the ids that are still listed: with a and b in the set and an answer listing b and c,
    // b stays.
    for (const QString& id : std::as_const(m_revoking)) {
        if (m_grants->end() != std::find_if(m_grants->begin(), m_grants->end(),
                                            [&id](const AssistantGrant& grant) { return grant.clientID == id; }))
            running.insert(id);
    }
    m_revoking = running;
    rebuildRows();
    Q_EMIT loadFinished(true);
}

void MCPSettings::revoke(const AssistantGrant& grant)
{
    // A second press would reach the service after the first removed the grant, and fail.
    if (m_revoking.contains(grant.clientID))
        return;
    // Recorded before the call starts, so that rows rebuilt while it runs get a disabled button
    // too.
    m_revoking.insert(grant.clientID);
    if (CorvaneButton* button = disconnectButton(grant.clientID))
        button->setEnabled(false);
    MCPSettingsTasks::revoke(QPointer<MCPSettings>(this), m_services.auth, grant.clientID);
}

void MCPSettings::finishRevoke(const QString& clientID, bool succeeded)
{
    if (succeeded) {
        // Stays disabled until the reload's answer takes the row away.
        load();
    } else {
        // The id has to go before the rebuild, which enables the button again for another try.
        m_revoking.remove(clientID);
        m_error = revokeFailed;
        rebuildRows();
    }
    // On success this tells of the revoke alone; loadFinished reports the reload.
    Q_EMIT revokeFinished(succeeded);
}

void MCPSettings::copyServerUrl()
{
    if (m_services.copyText)
        m_services.copyText(serverUrl());
    setCopied(true);
    // Each press has its own reset: a second press does not keep "Copied" longer.
    m_services.clock.schedule(copiedFor, this, [this] { setCopied(false); });
}

void MCPSettings::setCopied(bool copied)
{
    // With presses at 0 and 1000 ms, the reset at 1500 restores "Copy" and the one at 2500 ends
    // here.
    if (copied == m_copied)
        return;
    m_copied = copied;
    m_copyButton->setText(copied ? u"Copied"_s : u"Copy"_s);
    // The two words differ in width, so the layout has to ask for the size again.
    m_copyButton->updateGeometry();
}

// The placeholder shown while nothing is listed is a SettingRow too, so it is included.
QList<SettingRow*> MCPSettings::connectedRows() const
{
    QList<SettingRow*> rows;
    QVBoxLayout* layout = m_connected->rows();
    for (int i = 0; i < layout->count(); ++i) {
        if (auto* row = qobject_cast<SettingRow*>(layout->itemAt(i)->widget()))
            rows.append(row);
    }
    return rows;
}

CorvaneButton* MCPSettings::disconnectButton(const QString& clientID) const
{
    for (SettingRow* row : connectedRows()) {
        // The placeholder row has no controls, so the list is checked before first().
        if (row->property("clientID").toString() == clientID && !row->controls().isEmpty())
            return qobject_cast<CorvaneButton*>(row->controls().first());
    }
    return nullptr;
}

void MCPSettings::rebuildRows()
{
    QVBoxLayout* layout = m_connected->rows();
    // Later, not now: the press that led here may still be running in one of these buttons.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() hands the layout item to the caller, while the widget is deleted separately.
        delete item;
    }
    // Set before the early return, so an error also shows under an empty list.
    m_connected->setFooter(m_error);
    if (!m_grants || m_grants->isEmpty()) {
        layout->addWidget(new SettingRow(m_grants ? u"Nothing connected yet"_s : u"Loading\u2026"_s, connectedDetail));
        return;
    }
    bool first = true;
    for (const AssistantGrant& grant : std::as_const(*m_grants)) {
        if (!first)
            layout->addWidget(new RowDivider());
        first = false;
        auto* disconnect =
            new CorvaneButton(u"Disconnect"_s, {CorvaneButtonStyle::Kind::Outline, CorvaneButtonStyle::Size::Small});
        disconnect->setAccessibleName(u"Disconnect "_s + grant.title());
        disconnect->setEnabled(!m_revoking.contains(grant.clientID));
        // The grant is captured by copy, because a later load replaces m_grants.
        QObject::connect(disconnect, &QAbstractButton::clicked, this, [this, grant] { revoke(grant); });
        auto* row = new SettingRow(grant.title(), grant.detail(), {disconnect});
        // disconnectButton() finds the row by this property.
        row->setProperty("clientID", grant.clientID);
        layout->addWidget(row);
    }
}

}  // namespace corvane
