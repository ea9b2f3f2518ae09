/*
 * Holds the signed-in session and runs the requests that create, renew, change and end it.
 * Requests wait for ensureLoaded(), which reads the stored session once. A reply with a session
 * goes to keepSession(), which holds it in memory, plans its renewal, stores it and then tells the
 * subscribers; dropSession() undoes this. Renewal starts from a timer or from session() when the
 * token is near its end, and callers that overlap share one request. The QPointer guards are there
 * because a coroutine can resume after this object is destroyed.
 */
#include "backend/client/BackendAuth.h"

#include "backend/client/Pkce.h"
#include "backend/client/ServiceErrors.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "platform/SecretStore.h"

#include <BuildConfig.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

constexpr int requestTimeoutMilliseconds = 60'000;
// A refresh that failed for want of a network is tried again after this long.
constexpr qint64 refreshRetrySeconds = 30;

// The answer for a caller whose request was still suspended when the object was destroyed.
Error closed()
{
    return Error{ErrorCode::Cancelled, u"auth closed"_s};
}

// The transport's failure, else the service's refusal; none for a success.
std::optional<Error> failureOf(const Result<HttpResponse>& reply)
{
    if (!reply.ok())
        return reply.error();
    if (!reply.value().isSuccess())
        return authServiceError(reply.value());
    return std::nullopt;
}

Error noSession()
{
    return Error{ErrorCode::Unauthorized, u"no session is stored"_s};
}

QByteArray encodeBody(const QJsonObject& object)
{
    return json::encode(object, json::Format::Compact);
}

// Query values are percent-encoded whole, so an e-mail or redirect URL can never add parameters.
QUrlQuery queryOf(std::initializer_list<std::pair<QString, QString>> items)
{
    // The value "a+b&c=d" becomes "a%2Bb%26c%3Dd" and so stays one value.
    QUrlQuery query;
    for (const auto& [key, value] : items)
        query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    return query;
}

// A body that is not a JSON object gives an empty one, which the fromJson() functions then refuse
// for its missing tokens or id.
QJsonObject objectOf(const HttpResponse& response)
{
    return QJsonDocument::fromJson(response.body).object();
}

// Decides in performRefresh() whether a failed refresh leaves the session alone and is simply
// repeated.
bool isRetryable(const Error& error)
{
    // Transport failures and the service's 5xx family: the session may still be good.
    return error.isTransient() || error.status >= 500;
}

}  // namespace

// Nothing is read here: the first stateChanges() or request loads the stored session.
BackendAuth::BackendAuth(BackendConfiguration configuration, SecretStore& store, Clock& clock,
                         QNetworkAccessManager& network, QUrl emailRedirect, QObject* parent)
    : QObject(parent),
      m_configuration(std::move(configuration)),
      m_store(store),
      m_clock(clock),
      m_network(network),
      m_emailRedirect(std::move(emailRedirect))
{
}

BackendAuth::~BackendAuth()
{
    if (m_refreshTimer)
        m_clock.cancel(*m_refreshTimer);
    // The subscribers own their streams, so they are closed here, not deleted; a pending next()
    // then yields nullopt.
    for (const auto& stream : m_streams) {
        if (stream)
            stream->close();
    }
    // Callers suspended in ensureLoaded() would otherwise never resume.
    for (const auto& waiter : m_loadWaiters)
        waiter.set(false);
}

std::unique_ptr<AuthEventStream> BackendAuth::stateChanges()
{
    auto stream = std::make_unique<AuthEventStream>();
    // Only a QPointer is kept. A subscriber leaves by destroying its stream, and publish() clears
    // out the null entry later.
    m_streams.emplace_back(stream.get());
    if (m_loaded) {
        // Queued before the stream is returned, so the first next() has its answer at once, with
        // an empty session when nobody is signed in.
        stream->push({AuthEvent::InitialSession, m_session});
    } else {
        // Listed before the load starts: if the store answers without suspending, the initial
        // event is handed out inside the call below.
        m_awaitingInitial.emplace_back(stream.get());
        ensureLoaded();  // runs on by itself; delivers the initial session when the store answers
    }
    return stream;
}

// Reads the store once per object. Callers that come during the read wait for it, later ones
// return at once.
QCoro::Task<> BackendAuth::ensureLoaded()
{
    if (m_loaded)
        co_return;
    if (m_loading) {
        OneShot<bool> loaded;
        m_loadWaiters.push_back(loaded);
        co_await loaded.wait();
        co_return;
    }
    m_loading = true;
    QPointer guard(this);
    const Result<std::optional<QByteArray>> stored = co_await m_store.read(sessionKey);
    if (!guard)
        co_return;
    if (!stored.ok()) {
        // An unreadable item is no session: the user signs in again.
        Log::error(u"auth: the stored session can't be read: %1"_s.arg(stored.error().detail));
    } else if (stored.value()) {
        const QJsonObject object = QJsonDocument::fromJson(*stored.value()).object();
        m_session = AuthSession::fromJson(object, m_clock.now());
        if (!m_session)
            Log::error(u"auth: the stored session is not readable"_s);
    }
    // Set after a failed read too, so the read is not repeated. It must precede the hand-outs
    // below, since a resumed subscriber may call back in and has to find the load finished.
    m_loaded = true;
    m_loading = false;
    // A session that ran out while the application was closed gets a delay of 0 and is renewed
    // right away.
    if (m_session)
        scheduleRefresh();
    // Streams come before the waiting requests, so InitialSession reaches them ahead of any event
    // those requests cause.
    for (const auto& stream : std::exchange(m_awaitingInitial, {})) {
        if (stream)
            stream->push({AuthEvent::InitialSession, m_session});
    }
    for (const auto& waiter : std::exchange(m_loadWaiters, {}))
        waiter.set(true);
}

void BackendAuth::publish(AuthEvent event, const std::optional<AuthSession>& session)
{
    // A subscriber resumed here may subscribe or unsubscribe: walk a copy.
    std::erase_if(m_streams, [](const QPointer<AuthEventStream>& stream) { return stream.isNull(); });
    const auto streams = m_streams;
    for (const auto& stream : streams) {
        // A stream destroyed by a subscriber resumed earlier in this walk reads as null here.
        if (stream)
            stream->push({event, session});
    }
}

// Memory comes first, so other callers can use the session while the store is still writing. The
// event comes last, and a failed write does not hold it back: the session then lasts until the
// application ends.
QCoro::Task<> BackendAuth::keepSession(AuthSession session, AuthEvent event)
{
    m_session = session;
    scheduleRefresh();
    QPointer guard(this);
    const Result<Done> written = co_await m_store.write(sessionKey, encodeBody(session.toJson()));
    if (!guard)
        co_return;
    if (!written.ok())
        Log::error(u"auth: the session is kept for this run only: %1"_s.arg(written.error().detail));
    publish(event, m_session);
}

QCoro::Task<Result<Done>> BackendAuth::dropSession()
{
    // Memory and timer are cleared before the first suspension, so no other call can pick up the
    // session or renew it while the store is working.
    m_session.reset();
    if (m_refreshTimer)
        m_clock.cancel(*std::exchange(m_refreshTimer, std::nullopt));
    QPointer guard(this);
    Result<Done> removed = co_await m_store.remove(sessionKey);
    const Result<Done> verifierRemoved = co_await m_store.remove(verifierKey);
    if (!guard)
        co_return removed;
    if (!removed.ok())
        Log::error(u"auth: the stored session could not be removed: %1"_s.arg(removed.error().detail));
    // Sent even if the removal failed, because the session in memory is gone either way.
    publish(AuthEvent::SignedOut, std::nullopt);
    // The session's own removal failure takes precedence; the verifier's is reported only when the
    // session was removed.
    if (removed.ok() && !verifierRemoved.ok())
        co_return verifierRemoved.error();
    co_return removed;
}

void BackendAuth::scheduleRefresh()
{
    if (!m_session)
        return;
    // Were the margin 60 seconds, a token with 3,600 left would be renewed in 3,540, and one with
    // 40 left at once, since the delay is kept from going negative.
    scheduleRefreshIn(std::max<qint64>(0, m_clock.now().secsTo(m_session->expiresAt) - refreshMarginSeconds));
}

// At most one refresh is planned at a time: a new plan cancels the earlier one.
void BackendAuth::scheduleRefreshIn(qint64 seconds)
{
    if (m_refreshTimer)
        m_clock.cancel(*m_refreshTimer);
    m_refreshTimer = m_clock.schedule(std::chrono::seconds(seconds), this, [this] {
        // The timer has fired, so its handle is forgotten before the refresh plans the next one
        // and would try to cancel it.
        m_refreshTimer.reset();
        // The pointer is passed as a parameter, not captured: parameters live in the coroutine's
        // frame, while captures die with the lambda object, which is gone once the coroutine first
        // suspends.
        [](QPointer<BackendAuth> self) -> QCoro::Task<> {
            if (self)
                (void)co_await self->refreshSession();
        }(this);
    });
}

// Returns a session that can be used now. One outside the refresh margin is returned as it is;
// otherwise a refresh is awaited, and if that fails the old token serves for as long as it lasts.
QCoro::Task<Result<AuthSession>> BackendAuth::session()
{
    QPointer guard(this);
    co_await ensureLoaded();
    if (!guard || !m_session)
        co_return noSession();
    if (!m_session->expiresWithin(m_clock.now(), refreshMarginSeconds))
        co_return AuthSession(*m_session);  // a copy: QCoro 0.8 moves from a co_returned lvalue
    const Result<Done> refreshed = co_await refreshSession();
    if (!guard)
        co_return closed();
    if (refreshed.ok() && m_session)
        co_return AuthSession(*m_session);  // a copy: QCoro 0.8 moves from a co_returned lvalue
    // A token near its end is still good while it lasts, even when the refresh could not reach the service.
    if (m_session && !m_session->expiresWithin(m_clock.now(), 0))
        co_return AuthSession(*m_session);  // a copy: QCoro 0.8 moves from a co_returned lvalue
    if (!refreshed.ok())
        co_return refreshed.error();
    // Reached when the refresh succeeded but the session was dropped before this caller resumed.
    co_return noSession();
}

// Overlapping callers share one request and its outcome, so the same refresh token is not sent
// twice at once.
QCoro::Task<Result<Done>> BackendAuth::refreshSession()
{
    if (m_refreshing) {
        OneShot<Result<Done>> outcome;
        m_refreshWaiters.push_back(outcome);
        co_return co_await outcome.wait();
    }
    m_refreshing = true;
    QPointer guard(this);
    Result<Done> result = co_await performRefresh();
    if (!guard)
        co_return result;
    // Cleared before the waiters resume, so one that asks again starts a new refresh. The exchange
    // keeps its new waiters apart from the list being walked.
    m_refreshing = false;
    for (const auto& waiter : std::exchange(m_refreshWaiters, {}))
        waiter.set(result);
    co_return result;
}

QCoro::Task<Result<Done>> BackendAuth::performRefresh()
{
    QPointer guard(this);
    co_await ensureLoaded();
    if (!guard || !m_session)
        co_return noSession();
    // Remembered so that a change of session during the request can be noticed afterwards.
    const QString refreshToken = m_session->refreshToken;
    const QUrlQuery query = queryOf({{u"grant_type"_s, u"refresh_token"_s}});
    const QByteArray body = encodeBody({{u"refresh_token"_s, refreshToken}});
    const Result<HttpResponse> reply = co_await send(u"/token"_s, query, "POST", body, {});
    if (!guard)
        co_return closed();
    // The reply belongs to the token that was sent. If signIn() finished during the wait, keeping
    // this reply would overwrite the newer session, so it is ignored and the refresh counts as
    // done.
    if (!m_session || m_session->refreshToken != refreshToken)
        co_return m_session ? Result<Done>(Done{}) : Result<Done>(noSession());  // signed out or replaced meanwhile

    // A retryable failure leaves the session alone and tries again in 30 seconds. A refusal ends
    // the session only once its access token has run out: with 40 seconds left the next try comes
    // in 40 seconds, and a second refusal then finds the token spent and drops the session.
    if (const std::optional<Error> failure = failureOf(reply)) {
        if (isRetryable(*failure)) {
            scheduleRefreshIn(refreshRetrySeconds);
        } else if (m_session->expiresWithin(m_clock.now(), 0)) {
            // Refused and the access token is spent: nothing of this session works any more.
            Log::info(u"auth: the session was refused and ends here"_s);
            (void)co_await dropSession();
        } else {
            // Refused while the access token still lasts: keep it until it runs out, then try once more.
            scheduleRefreshIn(std::max<qint64>(1, m_clock.now().secsTo(m_session->expiresAt)));
        }
        // Reported even when another try is planned; session() then decides whether the old token
        // still serves.
        co_return *failure;
    }
    const auto session = AuthSession::fromJson(objectOf(reply.value()), m_clock.now());
    if (!session)
        co_return badReply(reply.value(), u"refresh"_s);
    co_await keepSession(*session, AuthEvent::TokenRefreshed);
    co_return Done{};
}

QCoro::Task<Result<BackendAuth::SignUpResult>> BackendAuth::signUp(QString email, QString password,
                                                                    JSONValue::Object data, QUrl redirect)
{
    QPointer guard(this);
    co_await ensureLoaded();
    const Result<QString> challenge = co_await newChallenge();
    if (!guard)
        co_return closed();
    if (!challenge.ok())
        co_return challenge.error();
    // Only the challenge is sent. The verifier stays in the secret store until sessionFromUrl()
    // needs it to exchange the code from the mailed link.
    const QJsonObject body{{u"email"_s, email},
                           {u"password"_s, password},
                           {u"data"_s, JSONValue(std::move(data)).toJson()},
                           {u"code_challenge"_s, challenge.value()},
                           {u"code_challenge_method"_s, u"s256"_s}};
    // A caller without a redirect of its own gets the one given to the constructor.
    const QUrl target = redirect.isEmpty() ? m_emailRedirect : redirect;
    const QUrlQuery query = queryOf({{u"redirect_to"_s, target.toString()}});
    const Result<HttpResponse> reply = co_await send(u"/signup"_s, query, "POST", encodeBody(body), {});
    if (!guard)
        co_return closed();
    if (const std::optional<Error> failure = failureOf(reply))
        co_return *failure;
    const QJsonObject object = objectOf(reply.value());
    // A reply with tokens signs the user in at once. Otherwise the result carries a user but no
    // session, and no event is published.
    if (auto session = AuthSession::fromJson(object, m_clock.now())) {
        co_await keepSession(*session, AuthEvent::SignedIn);
        co_return SignUpResult{session, session->user};
    }
    // With confirmation required the reply is the bare user.
    const auto user = AuthUser::fromJson(object);
    if (!user)
        co_return badReply(reply.value(), u"sign-up"_s);
    co_return SignUpResult{std::nullopt, user};
}

QCoro::Task<Result<AuthSession>> BackendAuth::signIn(QString email, QString password)
{
    QPointer guard(this);
    co_await ensureLoaded();
    if (!guard)
        co_return closed();
    // The path is the one performRefresh() and sessionFromUrl() use too; "grant_type" tells the
    // service which kind of proof the body holds.
    const QUrlQuery query = queryOf({{u"grant_type"_s, u"password"_s}});
    const QByteArray body = encodeBody({{u"email"_s, email}, {u"password"_s, password}});
    const Result<HttpResponse> reply = co_await send(u"/token"_s, query, "POST", body, {});
    if (!guard)
        co_return closed();
    if (const std::optional<Error> failure = failureOf(reply))
        co_return *failure;
    const auto session = AuthSession::fromJson(objectOf(reply.value()), m_clock.now());
    // A success reply without a usable session changes nothing: a session held before stays in
    // place.
    if (!session)
        co_return badReply(reply.value(), u"sign-in"_s);
    co_await keepSession(*session, AuthEvent::SignedIn);
    co_return *session;
}

// Only asks for the mail and leaves a held session untouched. The link in it comes back through
// sessionFromUrl(), which needs the verifier stored here.
QCoro::Task<Result<Done>> BackendAuth::resetPasswordForEmail(QString email, QUrl redirect)
{
    QPointer guard(this);
    co_await ensureLoaded();
    const Result<QString> challenge = co_await newChallenge();
    if (!guard)
        co_return closed();
    if (!challenge.ok())
        co_return challenge.error();
    const QJsonObject body{
        {u"email"_s, email}, {u"code_challenge"_s, challenge.value()}, {u"code_challenge_method"_s, u"s256"_s}};
    const QUrlQuery query = queryOf({{u"redirect_to"_s, redirect.toString()}});
    const Result<HttpResponse> reply = co_await send(u"/recover"_s, query, "POST", encodeBody(body), {});
    if (const std::optional<Error> failure = failureOf(reply))
        co_return *failure;
    co_return Done{};
}

QCoro::Task<Result<AuthUser>> BackendAuth::updateUser(UserChanges changes)
{
    QPointer guard(this);
    const Result<AuthSession> current = co_await session();
    if (!guard)
        co_return closed();
    if (!current.ok())
        co_return current.error();
    // Only the fields the caller set are put in the body, so an unset password or data is not sent
    // as an empty value.
    QJsonObject body;
    if (changes.password)
        body.insert(u"password"_s, *changes.password);
    if (changes.data)
        body.insert(u"data"_s, JSONValue(*changes.data).toJson());
    const Result<HttpResponse> reply =
        co_await send(u"/user"_s, {}, "PUT", encodeBody(body), current.value().accessToken);
    if (!guard)
        co_return closed();
    if (const std::optional<Error> failure = failureOf(reply))
        co_return *failure;
    const auto user = AuthUser::fromJson(objectOf(reply.value()));
    if (!user)
        co_return badReply(reply.value(), u"user"_s);
    // The reply holds a user but no tokens, so it is merged into the held session. The id is
    // compared because another account may have signed in during the request.
    if (m_session && m_session->user.id == user->id) {
        // Copied from m_session, not from the session fetched above: a refresh during the request
        // may have replaced the tokens.
        AuthSession updated = *m_session;
        updated.user = *user;
        co_await keepSession(updated, AuthEvent::UserUpdated);
    }
    co_return *user;
}

QCoro::Task<Result<AuthSession>> BackendAuth::sessionFromUrl(QUrl url)
{
    QPointer guard(this);
    co_await ensureLoaded();
    if (!guard)
        co_return closed();
    // The service reports a failed link in the query (PKCE) and in the fragment.
    const QUrlQuery linkQuery(url);
    const QUrlQuery fragment(url.fragment());
    // The query wins and the fragment fills in what it lacks.
    const auto parameter = [&](const QString& name) {
        const QString value = linkQuery.queryItemValue(name, QUrl::FullyDecoded);
        return value.isEmpty() ? fragment.queryItemValue(name, QUrl::FullyDecoded) : value;
    };
    // Tested before the code, so a refused link reports the service's own reason and not a missing
    // code.
    if (const QString error = parameter(u"error"_s); !error.isEmpty()) {
        QString description = parameter(u"error_description"_s);
        // QUrlQuery leaves a plus sign as it is, so "Link+expired" becomes "Link expired" only
        // here.
        description.replace(u'+', u' ');
        co_return Error{ErrorCode::Unauthorized, description.isEmpty() ? error : description, 0,
                        parameter(u"error_code"_s)};
    }
    const QString code = linkQuery.queryItemValue(u"code"_s, QUrl::FullyDecoded);
    if (code.isEmpty())
        co_return Error{ErrorCode::Invalid, u"the link carries no code"_s};

    const Result<std::optional<QByteArray>> verifier = co_await m_store.read(verifierKey);
    if (!guard)
        co_return closed();
    if (!verifier.ok())
        co_return verifier.error();
    // No verifier is stored when the link was asked for on another computer, was used already, or
    // a sign-out came in between.
    if (!verifier.value())
        co_return Error{ErrorCode::Invalid, u"no sign-in is waiting for this link here"_s};

    const QJsonObject body{{u"auth_code"_s, code}, {u"code_verifier"_s, QString::fromUtf8(*verifier.value())}};
    const QUrlQuery query = queryOf({{u"grant_type"_s, u"pkce"_s}});
    const Result<HttpResponse> reply = co_await send(u"/token"_s, query, "POST", encodeBody(body), {});
    if (!guard)
        co_return closed();
    // A failed exchange leaves the verifier in the store, so the link can be tried again after a
    // network failure.
    if (const std::optional<Error> failure = failureOf(reply))
        co_return *failure;
    const auto session = AuthSession::fromJson(objectOf(reply.value()), m_clock.now());
    if (!session)
        co_return badReply(reply.value(), u"code exchange"_s);
    (void)co_await m_store.remove(verifierKey);  // a code works once; its verifier is spent too
    if (!guard)
        co_return closed();
    co_await keepSession(*session, AuthEvent::SignedIn);
    co_return *session;
}

QCoro::Task<Result<Done>> BackendAuth::signOut()
{
    QPointer guard(this);
    co_await ensureLoaded();
    if (!guard)
        co_return closed();
    std::optional<Error> serverFailure;
    // Without a session the service is not called, but dropSession() below still clears the store
    // and publishes SignedOut.
    if (m_session) {
        // session() renews a token near its end first, because the service would refuse a logout
        // made with an expired one.
        const Result<AuthSession> current = co_await session();
        if (!guard)
            co_return closed();
        if (current.ok()) {
            const QUrlQuery query = queryOf({{u"scope"_s, u"global"_s}});
            const Result<HttpResponse> reply = co_await send(u"/logout"_s, query, "POST", {}, current.value().accessToken);
            if (!guard)
                co_return closed();
            serverFailure = failureOf(reply);
        } else {
            // Kept for the end instead of returned, so the local removal below runs in any case.
            serverFailure = current.error();
        }
    }
    // Whatever the service said, nothing of the session stays on this computer.
    const Result<Done> dropped = co_await dropSession();
    // A local failure outranks the service's, since it means something may still be stored on this
    // computer.
    if (!dropped.ok())
        co_return dropped.error();
    if (serverFailure)
        co_return *serverFailure;
    co_return Done{};
}

QCoro::Task<Result<QList<OAuthGrant>>> BackendAuth::oauthGrants()
{
    QPointer guard(this);
    const Result<AuthSession> current = co_await session();
    if (!guard)
        co_return closed();
    if (!current.ok())
        co_return current.error();
    const Result<HttpResponse> reply =
        co_await send(u"/user/oauth/grants"_s, {}, "GET", {}, current.value().accessToken);
    if (const std::optional<Error> failure = failureOf(reply))
        co_return *failure;
    const QJsonDocument document = QJsonDocument::fromJson(reply.value().body);
    // Text that is not JSON fails this test too. An empty array passes and gives an empty list.
    if (!document.isArray())
        co_return badReply(reply.value(), u"grants"_s);
    QList<OAuthGrant> grants;
    for (const QJsonValue& item : document.array()) {
        // An entry that can't be read is skipped without failing the call, so the list may be
        // shorter than the reply.
        if (auto grant = OAuthGrant::fromJson(item.toObject()))
            grants.append(*grant);
    }
    co_return grants;
}

QCoro::Task<Result<Done>> BackendAuth::revokeOAuthGrant(QString clientId)
{
    QPointer guard(this);
    const Result<AuthSession> current = co_await session();
    if (!guard)
        co_return closed();
    if (!current.ok())
        co_return current.error();
    // The client is named in the query because send() treats DELETE as a request without a body.
    const QUrlQuery query = queryOf({{u"client_id"_s, clientId}});
    const Result<HttpResponse> reply =
        co_await send(u"/user/oauth/grants"_s, query, "DELETE", {}, current.value().accessToken);
    if (const std::optional<Error> failure = failureOf(reply))
        co_return *failure;
    co_return Done{};
}

QCoro::Task<Result<QString>> BackendAuth::newChallenge()
{
    const QString verifier = pkce::newVerifier();
    // Stored before the challenge is handed out, so no link is requested that can't be completed.
    // There is one key for it: a new sign-up or reset replaces the verifier of an earlier one,
    // whose link then no longer matches.
    const Result<Done> stored = co_await m_store.write(verifierKey, verifier.toUtf8());
    if (!stored.ok())
        co_return stored.error();  // without the verifier the link could never be completed here
    co_return pkce::challenge(verifier);
}

QNetworkRequest BackendAuth::request(const QString& path, const QUrlQuery& query, const QString& bearer,
                                     bool hasBody) const
{
    // The parts are simply joined, so the configured URL must not end in a slash and each path
    // must begin with one.
    QUrl url(m_configuration.url.toString() + u"/auth/v1"_s + path);
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setTransferTimeout(requestTimeoutMilliseconds);
    request.setRawHeader("apikey", m_configuration.publishableKey.toUtf8());
    // Requests made without a user's token, such as sign-in and refresh, carry the publishable key
    // as bearer.
    request.setRawHeader("Authorization", "Bearer " + (bearer.isEmpty() ? m_configuration.publishableKey : bearer).toUtf8());
    // Selects the error shape with the code in "code".
    request.setRawHeader("X-Supabase-Api-Version", "2024-01-01");
    request.setRawHeader("X-Client-Info", QByteArray("corvane-desktop/") + build::version);
    if (hasBody)
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json;charset=UTF-8");
    return request;
}

// The arguments are taken by value so that the coroutine's frame owns them for as long as the
// request runs.
QCoro::Task<Result<HttpResponse>> BackendAuth::send(QString path, QUrlQuery query, QByteArray verb, QByteArray body,
                                                    QString bearer)
{
    // Decided by the verb, not by the size of the body: the logout POST is empty and still gets
    // the JSON content type.
    const bool hasBody = verb != "GET" && verb != "DELETE";
    co_return co_await sendHttp(m_network, request(path, query, bearer, hasBody), verb, body);
}

}  // namespace corvane
