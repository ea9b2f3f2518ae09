/*
 * Runs the account's calls on request links as coroutines and turns their results into a list, an
 * error flag and signals. Creating, renaming and deleting change the account first and then go
 * through load, so the list comes from the account's answer and not from a local edit. What was
 * received through the links is cached apart from it: a library change only marks the cache stale,
 * and the next read does the work. The object may be destroyed while a coroutine waits, so a
 * QPointer is checked before members are used again.
 */
#include "pages/RequestLinks.h"

#include "backend/LinkCopy.h"
#include "backend/Sync.h"
#include "foundation/Log.h"
#include "library/MediaLibrary.h"
#include "pages/PageSupport.h"
#include "pages/RequestReceived.h"
#include "pages/RequestsSeen.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

QString described(const Error& error)
{
    return error.detail.isEmpty() ? u"error %1"_s.arg(static_cast<int>(error.code)) : error.detail;
}

}  // namespace

// The lambdas fill the fields by position, so their order must follow the declaration: slug,
// create, list, rename, remove.
RequestCalls RequestCalls::of(Sync& sync)
{
    QPointer<Sync> engine(&sync);
    auto gone = [] { return Error{ErrorCode::Cancelled, u"sync engine closed"_s}; };
    return {
        [engine]() -> Result<QString> {
            if (!engine)
                return Error{ErrorCode::Cancelled, u"sync engine closed"_s};
            return engine->newSlug();
        },
        [engine, gone](QString slug, QString title) -> QCoro::Task<Result<QUrl>> {
            // Captures are read only before the co_await: they live in the closure, which may be
            // gone when the coroutine resumes.
            if (!engine)
                co_return gone();
            co_return co_await engine->createRequest(std::move(slug), std::move(title));
        },
        [engine, gone]() -> QCoro::Task<Result<std::vector<SyncRequestLink>>> {
            if (!engine)
                co_return gone();
            co_return co_await engine->requestLinks();
        },
        [engine, gone](QString slug, QString title) -> QCoro::Task<Result<Done>> {
            if (!engine)
                co_return gone();
            co_return co_await engine->renameRequest(std::move(slug), std::move(title));
        },
        [engine, gone](QString slug) -> QCoro::Task<Result<Done>> {
            if (!engine)
                co_return gone();
            co_return co_await engine->deleteRequest(std::move(slug));
        },
    };
}

RequestLinks::RequestLinks(RequestCalls calls, MediaLibrary& screenshots, MediaLibrary& recordings, Defaults& defaults,
                           Clock& clock, QObject* parent)
    : QObject(parent), m_calls(std::move(calls)), m_screenshots(screenshots), m_recordings(recordings),
      m_defaults(defaults), m_clock(clock)
{
    for (MediaLibrary* store : {&screenshots, &recordings}) {
        // Several changes between two reads cost one update, as the set holds a store once.
        connect(store, &MediaLibrary::recordsChanged, this, [this, store] {
            m_receivedStale = true;
            m_changedStores.insert(store);
        });
    }
}

const RequestReceived& RequestLinks::received() const
{
    // The first read builds from both libraries, so the stores noted until then need no update of
    // their own and are just cleared.
    if (m_receivedStale) {
        m_receivedStale = false;
        // Brought up to date in place, from the libraries that changed: a change of one record
        // touches only its link's items.
        if (m_receivedMade) {
            for (const MediaLibrary* store : std::as_const(m_changedStores))
                m_received.update(*store);
        } else {
            m_received = RequestReceived(m_screenshots, m_recordings);
        }
        m_receivedMade = true;
        m_changedStores.clear();
    }
    return m_received;
}

QCoro::Task<> RequestLinks::load()
{
    // If loads 1 and 2 overlap and 2 ends first, 2 sets the list; 1 then finds the number at 2 and
    // leaves list and error alone, logging only its own failure.
    const quint64 number = ++m_loadNumber;
    QPointer self(this);
    Result<std::vector<SyncRequestLink>> result = co_await m_calls.list();
    if (!self)
        co_return;
    if (number == m_loadNumber) {
        if (result.ok()) {
            // Compared before the move, which empties the result. A failed load keeps the previous
            // links.
            const bool changed = m_links != result.value();
            m_links = std::move(result).value();
            if (changed)
                Q_EMIT linksChanged();
            if (m_loadError) {
                m_loadError = false;
                Q_EMIT loadErrorChanged();
            }
        } else {
            Log::error(u"sync: requests: %1"_s.arg(described(result.error())));
            if (!m_loadError) {
                m_loadError = true;
                Q_EMIT loadErrorChanged();
            }
        }
    } else if (!result.ok()) {
        Log::error(u"sync: requests: %1"_s.arg(described(result.error())));
    }
    // Runs before loaded is emitted, so listeners find the seen ids already stored.
    applySeenRule();
    Q_EMIT loaded();
}

void RequestLinks::applySeenRule()
{
    if (RequestsSeen::isStored(m_defaults))
        return;
    // Without a stored set, everything received before now would count as new.
    const QSet<QString> seen = received().allIds();
    RequestsSeen::save(m_defaults, seen);
    Q_EMIT seenInitialised(seen);
}

QString RequestLinks::newSlug() const
{
    // Calling an empty std::function throws, so a missing call is turned into an error and takes
    // the same path as a failed one.
    const Result<QString> slug = m_calls.slug ? m_calls.slug() : Result<QString>(Error{ErrorCode::Invalid, {}});
    if (!slug.ok()) {
        Log::error(u"sync: request: no slug (%1)"_s.arg(described(slug.error())));
        return {};
    }
    return slug.value();
}

QCoro::Task<LinkCopy::Copy> RequestLinks::create(QString slug, QString title)
{
    QPointer self(this);
    // Holds its own slug and a guarded pointer, since it can run after this coroutine has ended.
    LinkCopy::Late late = [self, slug](const Result<QUrl>& made) {
        if (!self || !made.ok())
            return;
        (void)self->load();
        Q_EMIT self->madeLate(slug, made.value());
    };
    // Each argument named: g++ 12 destroys a temporary of a co_await's expression twice.
    LinkCopy::Making making = m_calls.create(slug, std::move(title));
    QString what = u"request"_s;
    LinkCopy::Copy made = co_await LinkCopy::whenMade(m_clock, std::move(making), std::move(what), std::move(late));
    // Not awaited: the caller gets the copy's outcome without waiting for the reload.
    if (self && made.link)
        (void)load();
    co_return made;
}

QCoro::Task<> RequestLinks::rename(QString slug, QString title)
{
    QPointer self(this);
    const Result<Done> renamed = co_await m_calls.rename(std::move(slug), std::move(title));
    if (!renamed.ok())
        Log::error(u"sync: rename request: %1"_s.arg(described(renamed.error())));
    if (self)
        co_await load();
}

QCoro::Task<> RequestLinks::remove(std::vector<SyncRequestLink> links)
{
    QPointer self(this);
    // The links were taken by value, so the list lives in the coroutine's frame across the waits.
    // One link's failure does not stop those after it.
    for (const SyncRequestLink& link : links) {
        const Result<Done> deleted = co_await m_calls.remove(link.slug);
        if (!self)
            co_return;
        if (!deleted.ok()) {
            Log::error(u"sync: delete request: %1"_s.arg(described(deleted.error())));
            continue;
        }
        // Trashed before the signal, so listeners of linkDeleted run after the request to the
        // library.
        trashItems(link.slug);
        Q_EMIT linkDeleted(link.slug);
    }
    co_await load();
}

void RequestLinks::trashItems(const QString& slug)
{
    for (MediaLibrary* store : {&m_screenshots, &m_recordings}) {
        // Ids are gathered first, because trashing may change the list being walked. A record
        // without a request does not match, even for an empty slug.
        QStringList ids;
        for (const MediaRecord& record : store->records()) {
            if (record.request == slug)
                ids.append(record.id);
        }
        if (!ids.isEmpty())
            store->trash(ids);
    }
}

}  // namespace corvane
