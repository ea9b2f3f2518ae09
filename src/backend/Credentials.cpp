/*
 * Gives backend requests the user's access token and keeps a realtime token ready before it is
 * needed. A refresh loop fetches a token, caches it and sleeps until shortly before it expires; a
 * caller takes the token out of the cache, which queues a refill. Cache and refresher state sit
 * behind separate locks. Each loop carries a generation number and ends once that number is no
 * longer the current one, which is how stopping or restarting works.
 */
#include "backend/Credentials.h"

#include "backend/Backend.h"
#include "backend/DictationError.h"
#include "backend/client/BackendAuth.h"
#include "backend/client/BackendClient.h"
#include "backend/client/HttpExchange.h"
#include "foundation/Json.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMetaObject>
#include <QNetworkReply>
#include <QThread>

using namespace Qt::StringLiterals;

namespace corvane {

Credentials::Credentials(BackendAuth& auth, Clock& clock, const QUrl& backendUrl, QString publishableKey,
                         QObject* parent)
    : QObject(parent), m_auth(auth), m_clock(clock), m_publishableKey(std::move(publishableKey))
{
    // Request addresses are made by appending to this text, so trailing slashes go first to avoid
    // a double one.
    QString origin = backendUrl.toString();
    while (origin.endsWith(u'/'))
        origin.chop(1);
    m_gateway = origin + u"/functions/v1/ai"_s;
}

Credentials::~Credentials()
{
    // The refresher is taken out under the lock but halted outside it, because the loop that
    // halt() wakes takes the same lock. That loop ends whether it resumes at once, when no
    // generation is current, or after destruction, when its guard is empty.
    halt(m_refresher.withLock([](auto& refresher) { return std::exchange(refresher, std::nullopt); }));
}

Credentials& Credentials::shared()
{
    static Credentials* const credentials = new Credentials(Backend::client().auth(), Clock::system(), Backend::url(),
                                                            Backend::publishableKey(), QCoreApplication::instance());
    Q_ASSERT(QThread::currentThread() == credentials->thread());
    return *credentials;
}

QString Credentials::pathSegment(Provider provider)
{
    // With no default case, compilers can warn when a new provider has no segment here.
    switch (provider) {
    case Provider::Mistral: return u"mistral"_s;
    case Provider::Groq: return u"groq"_s;
    }
    return {};
}

QCoro::Task<Result<QString>> Credentials::accessToken()
{
    const Result<AuthSession> session = co_await m_auth.session();
    if (session.ok())
        co_return session.value().accessToken;
    // An offline user is not told to sign in: only a missing or refused session is "signed out".
    if (session.error().isTransient())
        co_return session.error();
    co_return DictationError::signedOut().toError();
}

QCoro::Task<Result<QNetworkRequest>> Credentials::request(Provider provider, QString path)
{
    const Result<QString> token = co_await accessToken();
    if (!token.ok())
        co_return token.error();
    // The address below adds its own slash, so "/session" and "session" give the same result.
    while (path.startsWith(u'/'))
        path.remove(0, 1);
    QNetworkRequest request(QUrl(m_gateway + u'/' + pathSegment(provider) + u'/' + path));
    // Qt aborts when no bytes move for this long; it does not limit the whole duration of a
    // transfer that keeps going.
    request.setTransferTimeout(static_cast<int>(std::chrono::milliseconds(requestTimeout).count()));
    request.setRawHeader("Authorization", "Bearer " + token.value().toUtf8());
    request.setRawHeader("apikey", m_publishableKey.toUtf8());
    co_return request;
}

Result<Credentials::RealtimeToken> Credentials::readTokenReply(int status, const QByteArray& body, const QDateTime& now)
{
    if (status != 200)
        return DictationError::http(status, body).toError();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return Error{ErrorCode::BadReply, u"token reply is not JSON: %1"_s.arg(parseError.errorString()), status};
    const QJsonValue token = document.object().value(u"token"_s);
    if (!document.isObject() || !token.isString())
        return DictationError::http(200, body).toError();
    QDateTime expires;
    if (const QJsonValue expiresAt = document.object().value(u"expires_at"_s); expiresAt.isString())
        expires = json::parseDate(expiresAt.toString());
    // A missing, non-string or unreadable expiry does not fail the reply: the token is taken to
    // last assumedLifetime from now.
    if (!expires.isValid())
        expires = now.toUTC().addSecs(assumedLifetime.count());
    return RealtimeToken{token.toString(), expires};
}

QCoro::Task<Result<Credentials::RealtimeToken>> Credentials::fetchRealtimeToken()
{
    // The object can be destroyed during either wait below, so the guard is tested after each one
    // before any member is used.
    QPointer guard(this);
    // The local variable hides the method of the same name, hence the explicit this.
    Result<QNetworkRequest> request = co_await this->request(Provider::Mistral, u"session"_s);
    if (!guard)
        co_return Error{ErrorCode::Cancelled, u"credentials closed"_s};
    if (!request.ok())
        co_return request.error();
    request.value().setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    const QByteArray body = json::encode(QJsonObject{{u"model"_s, realtimeModel}}, json::Format::Compact);
    const Result<HttpResponse> reply = co_await sendHttp(m_network, request.value(), "POST", body);
    if (!guard)
        co_return Error{ErrorCode::Cancelled, u"credentials closed"_s};
    if (!reply.ok())
        co_return reply.error();
    co_return readTokenReply(reply.value().status, reply.value().body, m_clock.now());
}

// Never waits for the network: with no usable token in the cache it returns none at once.
std::optional<Credentials::RealtimeAuth> Credentials::cachedRealtimeAuth()
{
    const QDateTime now = m_clock.now();
    const std::optional<RealtimeToken> taken = m_realtime.withLock([&](std::optional<RealtimeToken>& cached) {
        std::optional<RealtimeToken> result;
        // Moving the token out under the lock keeps two callers from getting the same cache entry.
        // One with exactly handOutMargin left, or less, is not handed out and stays until it is
        // replaced or cleared.
        if (cached && now.secsTo(cached->expires) > handOutMargin.count())
            result = std::exchange(cached, std::nullopt);
        return result;
    });
    if (!taken)
        return std::nullopt;
    // The cache's lock is released before the refresher's is taken: never both at once.
    if (isRefreshing()) {
        // Queuing runs the refill on this object's thread, whichever thread asked, and Qt drops
        // the call if the object is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The inner lambda captures nothing: a coroutine's parameters are kept in its own
                // frame, while captures would die with the lambda at the first suspension.
                [](QPointer<Credentials> self) -> QCoro::Task<> {
                    if (self)
                        (void)co_await self->refillRealtimeToken();  // a failure leaves the refresher to try
                }(this);
            },
            Qt::QueuedConnection);
    }
    return RealtimeAuth{taken->token};
}

QCoro::Task<Result<Done>> Credentials::refillRealtimeToken()
{
    QPointer guard(this);
    // A refill leaves the loop's timer alone, so the loop still wakes at the time it set earlier.
    const Result<RealtimeToken> fetched = co_await fetchRealtimeToken();
    if (!guard)
        co_return Error{ErrorCode::Cancelled, u"credentials closed"_s};
    if (!fetched.ok())
        co_return fetched.error();
    if (!isRefreshing())
        co_return Done{};  // signed out while fetching: the cache stays empty
    cacheRealtimeToken(fetched.value());
    co_return Done{};
}

void Credentials::cacheRealtimeToken(RealtimeToken token)
{
    m_realtime.set(std::move(token));
}

bool Credentials::isRefreshing() const
{
    return m_refresher.withLock([](const std::optional<Refresher>& refresher) { return refresher.has_value(); });
}

bool Credentials::isCurrent(std::uint64_t generation) const
{
    return m_refresher.withLock(
        [generation](const std::optional<Refresher>& refresher) { return refresher && refresher->generation == generation; });
}

void Credentials::startRefreshing()
{
    const std::uint64_t generation = m_nextGeneration++;
    // The new generation is in place before the old loop is woken, so the old one finds a
    // different number and ends instead of running beside the new one. Timer and wake stay empty
    // until the new loop first sleeps.
    std::optional<Refresher> previous = m_refresher.withLock([generation](std::optional<Refresher>& refresher) {
        return std::exchange(refresher, Refresher{generation, std::nullopt, std::nullopt});
    });
    halt(std::move(previous));
    refreshLoop(generation);  // runs on by itself until stopped or replaced
}

void Credentials::stopRefreshing()
{
    halt(m_refresher.withLock([](auto& refresher) { return std::exchange(refresher, std::nullopt); }));
    m_realtime.set(std::nullopt);
}

void Credentials::halt(std::optional<Refresher> refresher)
{
    if (!refresher)
        return;
    // Cancelling alone would leave the loop suspended for good, as the timer was what would wake
    // it; the wake below has to follow.
    if (refresher->timer)
        m_clock.cancel(*refresher->timer);
    if (refresher->wake)
        refresher->wake->set(false);  // the sleeping loop wakes, sees it is no longer current and ends
}

QCoro::Task<> Credentials::refreshLoop(std::uint64_t generation)
{
    QPointer guard(this);
    while (guard && isCurrent(generation)) {
        const Result<RealtimeToken> fetched = co_await fetchRealtimeToken();
        // Stopped or replaced during the fetch: even a good token is dropped, so it can't land in
        // a cache that was just cleared.
        if (!guard || !isCurrent(generation))
            co_return;
        std::chrono::seconds pause = minimumPause;
        if (fetched.ok()) {
            cacheRealtimeToken(fetched.value());
            // A caller may already have taken the token. The cache is then empty and the next
            // fetch follows after minimumPause, as it does after a failed one.
            const std::optional<RealtimeToken> cached = m_realtime.get();
            if (cached) {
                const auto left = std::chrono::seconds(m_clock.now().secsTo(cached->expires));
                // Were the lead 60 s, a token with 600 s left would give a pause of 540 s; one
                // with 50 s left would give -10, which minimumPause replaces, so the loop can't
                // spin.
                pause = std::max(left - refreshLead, minimumPause);
            }
        }
        // The wait can be cut short by halt(); the timer is owned here so halt() can also cancel it.
        OneShot<bool> wake;
        const Clock::TimerId timer = m_clock.schedule(pause, this, [wake] { wake.set(true); });
        // Checking the generation and storing the timer happen under one lock, so a stop either
        // finds the timer and cancels it or is noticed here.
        const bool registered = m_refresher.withLock([&](std::optional<Refresher>& refresher) {
            if (!refresher || refresher->generation != generation)
                return false;
            refresher->timer = timer;
            refresher->wake = wake;
            return true;
        });
        if (!registered) {
            // halt() never saw this timer, so the loop has to cancel it itself.
            m_clock.cancel(timer);
            co_return;
        }
        co_await wake.wait();
        if (!guard)
            co_return;
        // Forget the timer and wake just used, so a halt() during the next fetch does not act on
        // them. If a newer loop owns the refresher, its entries are left untouched.
        m_refresher.withLock([generation](std::optional<Refresher>& refresher) {
            if (refresher && refresher->generation == generation) {
                refresher->timer.reset();
                refresher->wake.reset();
            }
        });
    }
}

// Every failure, from no connection to a reply that is not a JSON object, comes back as none.
QCoro::Task<std::optional<QJsonObject>> Credentials::serviceStatus()
{
    QPointer guard(this);
    QNetworkRequest request(QUrl(m_gateway + u"/status"_s));
    request.setTransferTimeout(static_cast<int>(std::chrono::milliseconds(requestTimeout).count()));
    request.setRawHeader("apikey", m_publishableKey.toUtf8());
    // A hosted gateway may want the user as well; the local one asks only for the key.
    const Result<QString> token = co_await accessToken();
    if (!guard)
        co_return std::nullopt;
    // Without a token the request still goes out, carrying only the key.
    if (token.ok())
        request.setRawHeader("Authorization", "Bearer " + token.value().toUtf8());
    const Result<HttpResponse> reply = co_await sendHttp(m_network, request, "GET");
    if (!guard || !reply.ok() || reply.value().status != 200)
        co_return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(reply.value().body);
    if (!document.isObject())
        co_return std::nullopt;
    co_return document.object();
}

// The answer is not read; what helps is the open connection, which the network manager can reuse
// for the next request to the same host.
void Credentials::prewarm()
{
    QNetworkRequest request(QUrl(m_gateway + u"/ping"_s));
    request.setTransferTimeout(static_cast<int>(std::chrono::milliseconds(requestTimeout).count()));
    request.setRawHeader("apikey", m_publishableKey.toUtf8());
    QNetworkReply* reply = startHttp(m_network, request, "GET");  // the key goes to no other host
    // The reply is its own context object, so it is freed on finishing without relying on this
    // object.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

}  // namespace corvane
