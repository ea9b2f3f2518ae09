// Share and request links made on the public site.
#include "backend/Sync.h"

#include "backend/SyncName.h"
#include "backend/SyncRemote.h"
#include "backend/SyncSupport.h"
#include "backend/client/TableQuery.h"

#include <QJsonArray>
#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvane {
using namespace sync_support;

QUrl Sync::siteLink(const QString& section, const QString& slug) const
{
    QUrl url = m_shareBase;
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + section + u'/' + slug);
    return url;
}

Turns& Sync::linkTurns(const QString& key)
{
    std::unique_ptr<Turns>& turns = m_linkTurns[key];
    if (!turns)
        turns = std::make_unique<Turns>();
    return *turns;
}

QCoro::Task<Result<QUrl>> Sync::link(SyncKind kind, QString id)
{
    const QString key = SyncKey::make(kind, id);
    if (m_state.shares && m_state.shares->contains(key))
        co_return siteLink(u"s"_s, m_state.shares->value(key));
    if (!m_workspaceID)
        co_return noWorkspaceError();
    QPointer guard(this);
    // A copy clicked again while the account still holds the first one waits for it here.
    const Turns::Turn turn = co_await linkTurns(key).take();
    if (!guard)
        co_return Error{ErrorCode::Cancelled, u"sync engine closed"_s};
    if (m_state.shares && m_state.shares->contains(key))
        co_return siteLink(u"s"_s, m_state.shares->value(key));  // made by the one before
    if (!m_workspaceID)
        co_return noWorkspaceError();
    const QUuid workspace = *m_workspaceID;

    const Result<QJsonArray> existing = co_await m_remote.selectShare(workspace, kind, id);
    if (!guard)
        co_return Error{ErrorCode::Cancelled, u"sync engine closed"_s};
    if (!existing.ok())
        co_return existing.error();
    QString slug;
    if (!existing.value().isEmpty()) {
        const QJsonObject row = existing.value().first().toObject();
        for (const QString& column : {u"slug"_s, u"workspace_id"_s, u"kind"_s, u"item_id"_s}) {
            if (!row.value(column).isString())
                co_return Error{ErrorCode::BadReply, u"the share row does not decode"_s};
        }
        slug = row.value(u"slug"_s).toString();
        // It goes into a link: only what a slug is made of.
        if (!SyncName::isSafe(slug) || slug.contains(u'?') || slug.contains(u'#') || slug.contains(u'%'))
            co_return Error{ErrorCode::BadReply, u"the share row holds no usable slug"_s};
    } else {
        // An earlier try's insert may have reached the account after its select said nothing: this one
        // writes the same row again, which the account keeps as one.
        slug = m_shareSlugs.value(key);
        if (slug.isEmpty()) {
            const Result<QString> made = SyncSlug::make(m_random);
            if (!made.ok())
                co_return made.error();
            slug = made.value();
            m_shareSlugs.insert(key, slug);
        }
        const QJsonObject share{{u"slug"_s, slug},
                                {u"workspace_id"_s, uuidText(workspace).toUpper()},
                                {u"kind"_s, rawValue(kind)},
                                {u"item_id"_s, id}};
        const Result<Done> inserted = co_await m_remote.insertShare(share);
        if (!guard)
            co_return Error{ErrorCode::Cancelled, u"sync engine closed"_s};
        if (!inserted.ok())
            co_return inserted.error();
    }
    m_shareSlugs.remove(key);
    if (!m_state.shares)
        m_state.shares.emplace();
    m_state.shares->insert(key, slug);
    save();
    co_return siteLink(u"s"_s, slug);
}

Result<QString> Sync::newSlug() const
{
    return SyncSlug::make(m_random);
}

QCoro::Task<Result<QUrl>> Sync::createRequest(QString slug, QString title)
{
    if (!m_workspaceID)
        co_return noWorkspaceError();
    if (!SyncSlug::isSlug(slug))
        co_return Error{ErrorCode::Invalid, u"no slug for the request link"_s};
    const QUrl url = siteLink(u"r"_s, slug);
    QPointer guard(this);
    const QString turnKey = u"request/"_s + slug;  // named: g++ 12 destroys a co_await's temporaries twice
    const Turns::Turn turn = co_await linkTurns(turnKey).take();
    if (!guard)
        co_return Error{ErrorCode::Cancelled, u"sync engine closed"_s};
    if (const auto made = m_madeRequests.constFind(slug); made != m_madeRequests.cend() && *made == title)
        co_return url;  // the try before made it, as it is now
    if (!m_workspaceID)
        co_return noWorkspaceError();
    const QJsonObject request{{u"slug"_s, slug},
                              {u"workspace_id"_s, uuidText(*m_workspaceID).toUpper()},
                              {u"message"_s, title}};
    const Result<Done> inserted = co_await m_remote.insertRequest(request);
    if (!inserted.ok())
        co_return inserted.error();
    if (guard) {
        m_madeRequests.insert(slug, title);
        watchRequests(true);
    }
    co_return url;
}

QCoro::Task<Result<std::vector<Sync::RequestLink>>> Sync::requestLinks()
{
    QPointer guard(this);
    const Result<QJsonArray> rows = co_await m_remote.selectRequests();
    if (!rows.ok())
        co_return rows.error();
    Result<std::vector<RequestLink>> links = decodeRows<RequestLink>(rows.value());
    if (guard && links.ok())
        watchRequests(std::any_of(links.value().cbegin(), links.value().cend(),
                                  [](const RequestLink& link) { return link.active; }));
    co_return links;
}

void Sync::watchRequests(bool active)
{
    if (active && !m_receivedTimer) {
        armReceivedTimer();
    } else if (!active && m_receivedTimer) {
        m_clock.cancel(*m_receivedTimer);
        m_receivedTimer.reset();
    }
}

void Sync::armReceivedTimer()
{
    // Items sent through a link are rows like any other: the same pull brings in both kinds.
    m_receivedTimer = m_clock.schedule(receivedInterval, this, [this] {
        armReceivedTimer();
        if (m_userID && m_workspaceID) {
            [[maybe_unused]] auto running = pull();  // runs on by itself; it guards the engine
        }
    });
}

QCoro::Task<> Sync::lookAtRequests()
{
    // Only whether a link takes items matters here; a failure leaves the watch as it was.
    [[maybe_unused]] const auto links = co_await requestLinks();
}

QCoro::Task<Result<Done>> Sync::renameRequest(QString slug, QString title)
{
    // Built before the co_await: g++ 12 cannot keep an initializer list alive across one.
    QJsonObject change;
    change.insert(u"message"_s, title);
    co_return co_await m_remote.updateRequest(slug, change);
}

QCoro::Task<Result<Done>> Sync::deleteRequest(QString slug)
{
    co_return co_await m_remote.deleteRequest(std::move(slug));
}

}  // namespace corvane
