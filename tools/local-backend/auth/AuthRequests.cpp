/*
 * Turns a raw HTTP request into values the auth routes can act on, or throws an AuthError with the
 * status and code to answer with. Two checks build on others: checkNewPassword() on
 * weakPassword(), and redirectTo() on isAllowedRedirect(). The rate limiter is the only state that
 * changes between requests; the rest reads the shared options and site URL. Only requireUser()
 * reads the database, and its lock ends when it returns, so a route that goes on to the store must
 * lock again.
 */
#include "auth/AuthRequests.h"

#include "Options.h"
#include "Services.h"
#include "auth/AuthError.h"
#include "data/Database.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace corvane::localbackend {

namespace {

constexpr size_t bodyLimit = 1024 * 1024;
constexpr int maximumPasswordBytes = 72;  // bcrypt's limit, which the service keeps for every hash
// In microseconds, the unit of nowMicros(): 300 * 1,000,000 = 300,000,000, or five minutes.
constexpr Micros rateWindow = Micros(300) * 1'000'000;

bool hasControlCharacters(const QString& text)
{
    for (const QChar character : text) {
        if (character.unicode() < 0x20 || character.unicode() == 0x7f)
            return true;
    }
    return false;
}

}  // namespace

AuthRequests::AuthRequests(Services& services, AuthStore& store)
    : m_services(services), m_store(store), m_rateLimiter(services.options.authRateLimit, rateWindow)
{
}

void AuthRequests::limitRate(const httplib::Request& request)
{
    if (!m_rateLimiter.allow(QString::fromStdString(request.remote_addr), nowMicros()))
        throw AuthError(429, QStringLiteral("over_request_rate_limit"), QStringLiteral("Request rate limit reached"));
}

QJsonObject AuthRequests::jsonBody(const httplib::Request& request, httplib::Response& response,
                                   const httplib::ContentReader& reader) const
{
    const QByteArray body = http::readBody(request, response, reader, bodyLimit, [](http::BodyRefusal reason) {
        if (reason == http::BodyRefusal::Form)
            return AuthError(400, QStringLiteral("bad_json"),
                             QStringLiteral("Could not parse request body as JSON: a multipart form is not JSON"));
        return AuthError(413, QStringLiteral("request_entity_too_large"), QStringLiteral("Request body too large"));
    });
    // A missing or blank body counts as an empty object, so the route reports the field it misses
    // instead of a JSON syntax error.
    if (body.trimmed().isEmpty())
        return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Valid JSON is not enough: a body of [1, 2] parses without an error but is refused here as
    // "not an object".
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw AuthError(400, QStringLiteral("bad_json"),
                        QStringLiteral("Could not parse request body as JSON: %1")
                            .arg(error.error != QJsonParseError::NoError ? error.errorString()
                                                                         : QStringLiteral("not an object")));
    return document.object();
}

QString AuthRequests::redirectTo(const httplib::Request& request) const
{
    // A candidate that is not allowed is passed over without an error, so a refused redirect_to
    // can still end in the Referer or the site URL.
    for (const QString& candidate : {http::parameter(request, "redirect_to"), http::header(request, "redirect_to"),
                                     http::header(request, "Referer")}) {
        if (!candidate.isEmpty() && isAllowedRedirect(candidate))
            return candidate;
    }
    return m_services.siteUrl;
}

bool AuthRequests::isAllowedRedirect(const QString& url) const
{
    // The length and control character limits come first, so they hold for the allow list matches
    // below as well.
    if (url.size() > 2048 || hasControlCharacters(url))
        return false;
    const QString& site = m_services.siteUrl;
    if (url == site)
        return true;
    // The site must end where a path, query or fragment begins: the site followed by "/a" or "?a"
    // passes, the site followed by "x" does not. The equality test above guarantees that a URL
    // starting with the site has at least one more character, which keeps at() within range.
    if (url.startsWith(site) && QStringLiteral("/?#").contains(url.at(site.size())))
        return true;
    for (const QString& prefix : m_services.options.redirectAllowList) {
        if (url.startsWith(prefix))
            return true;
    }
    return false;
}

AuthRequests::Pkce AuthRequests::pkce(const QJsonObject& body) const
{
    const QString challenge = body.value(QLatin1String("code_challenge")).toString();
    // Lowercased so that "S256" and "s256" both work and the flow stores a single spelling. A
    // value that is not a string reads as empty and so counts as absent.
    const QString method = body.value(QLatin1String("code_challenge_method")).toString().toLower();
    if (challenge.isEmpty() && method.isEmpty())
        return {};
    if (challenge.isEmpty() || method.isEmpty())
        throw AuthError::validation(QStringLiteral("PKCE flow requires code_challenge_method and code_challenge"));
    // An unpadded base64url SHA-256 digest has exactly 43 characters, the lower bound.
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$"));
    if (!allowed.match(challenge).hasMatch())
        throw AuthError::validation(
            QStringLiteral("code challenge has to be between 43 and 128 characters of [A-Za-z0-9-._~]"));
    if (method != QLatin1String("s256") && method != QLatin1String("plain"))
        throw AuthError::validation(QStringLiteral("code challenge method not supported"));
    return Pkce{challenge, method};
}

void AuthRequests::checkEmail(const QString& email) const
{
    static const QRegularExpression shape(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s.]+$"));
    if (email.size() > 255 || !shape.match(email).hasMatch() || hasControlCharacters(email))
        throw AuthError::validation(QStringLiteral("Unable to validate email address: invalid format"));
}

void AuthRequests::checkNewPassword(const QString& password) const
{
    // Measured in UTF-8 bytes, not in characters: 37 letters "é" take 74 bytes and are refused,
    // although 37 ASCII letters would pass.
    if (password.toUtf8().size() > maximumPasswordBytes)
        throw AuthError::validation(
            QStringLiteral("Password cannot be longer than %1 characters").arg(maximumPasswordBytes));
    if (weakPassword(password))
        throw AuthError::weakPassword(m_services.options.minimumPasswordLength);
}

std::optional<QJsonObject> AuthRequests::weakPassword(const QString& password) const
{
    const int minimum = m_services.options.minimumPasswordLength;
    // Counts UTF-16 units, unlike the byte limit for long passwords. A result means the password
    // is too short and carries the details as JSON; checkNewPassword() only looks at whether there
    // is one.
    if (password.size() >= minimum)
        return std::nullopt;
    return QJsonObject{{QStringLiteral("message"), QStringLiteral("Password should be at least %1 characters.").arg(minimum)},
                       {QStringLiteral("reasons"), QJsonArray{QStringLiteral("length")}}};
}

AuthRequests::SignedIn AuthRequests::requireUser(const httplib::Request& request) const
{
    const Gateway::Bearer bearer = m_services.gateway.bearer(request);
    if (!bearer.present)
        throw AuthError(401, QStringLiteral("no_authorization"), QStringLiteral("This endpoint requires a Bearer token"));
    if (!bearer.caller || !bearer.caller->isUser()) {
        // Expiry is tested first, so an expired token is reported as such whether or not it
        // yielded a caller. After that, a caller that is present here is one that is not a user.
        const QString reason = bearer.problem == Gateway::TokenProblem::Expired ? QStringLiteral("token is expired")
                               : bearer.caller ? QStringLiteral("token is not a user's access token")
                                               : QStringLiteral("unable to parse or verify signature");
        throw AuthError(403, QStringLiteral("bad_jwt"), QStringLiteral("invalid JWT: %1").arg(reason));
    }
    // A valid signature does not prove that the session or user still exists, for example after a
    // logout, so both are looked up under one lock.
    const auto lock = m_services.database.lock();
    if (!m_store.session(bearer.caller->sessionId))
        throw AuthError(403, QStringLiteral("session_not_found"),
                        QStringLiteral("Session from session_id claim in JWT does not exist"));
    auto user = m_store.userById(bearer.caller->userId);
    if (!user)
        throw AuthError(403, QStringLiteral("user_not_found"), QStringLiteral("User from sub claim in JWT does not exist"));
    // These are copies taken under the lock. Once it is released the stored row may change, so a
    // caller that wants to update the user has to read it again.
    return SignedIn{*bearer.caller, *user};
}

}  // namespace corvane::localbackend
