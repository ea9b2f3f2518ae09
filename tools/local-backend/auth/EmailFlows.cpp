/*
 * Starts and completes the e-mailed links. Starting one stores a flow and builds the outbox line
 * describing the message; completing one applies the flow's effect to a user record in memory.
 * Neither step saves the user, and the outbox line is only returned, so the caller does both,
 * within its own lock and transaction.
 */
#include "auth/EmailFlows.h"

#include "Options.h"
#include "Services.h"
#include "auth/AuthError.h"

namespace corvane::localbackend {

void EmailFlows::checkInterval(const UserRecord& user, Micros now) const
{
    // Micros is microseconds, so the configured seconds are scaled before comparing. A user who
    // was never mailed passes, and so does one whose last mail is exactly one interval old.
    const Micros interval = Micros(m_services.options.emailIntervalSeconds) * 1'000'000;
    const auto last = user.lastEmailAt();
    if (!last || now - *last >= interval)
        return;
    // Rounds up, so the wait is never reported too short or as zero. With a 60 s interval and a
    // mail sent 58.5 s ago, 1,500,000 µs remain; adding 999,999 and dividing gives 2 seconds.
    const qint64 waitSeconds = (*last + interval - now + 999'999) / 1'000'000;
    throw AuthError(429, QStringLiteral("over_email_send_rate_limit"),
                    QStringLiteral("For security purposes, you can only request this after %1 seconds.").arg(waitSeconds));
}

QJsonObject EmailFlows::start(const Start& request, Micros now)
{
    FlowRecord flow;
    flow.userId = request.userId;
    flow.kind = request.kind;
    flow.codeChallenge = request.pkce.challenge;
    flow.codeChallengeMethod = request.pkce.method;
    flow.redirectTo = request.redirectTo;
    flow.newEmail = request.newEmail;
    flow.createdAt = now;
    const AuthStore::NewFlow created = m_store.createFlow(flow);

    // The prefix marks the token in the link as belonging to a PKCE flow; createFlow returns the
    // token without it.
    const QString token = created.flow.isPkce() ? QStringLiteral("pkce_") + created.linkToken : created.linkToken;
    // The four values go through a single arg call on purpose. Chained calls would treat escapes
    // such as %3A in the encoded redirect as further placeholders and corrupt the link.
    const QString link = QStringLiteral("%1/auth/v1/verify?token=%2&type=%3&redirect_to=%4")
                             .arg(m_services.baseUrl, token, request.kind, http::percentEncode(request.redirectTo));
    QJsonObject line{{QStringLiteral("at"), formatTimestamp(now)},
                     {QStringLiteral("to"), request.to},
                     {QStringLiteral("type"), request.kind},
                     {QStringLiteral("link"), link}};
    if (created.flow.isPkce())
        line.insert(QStringLiteral("redirect"),
                    withQuery(request.redirectTo, QStringLiteral("code=") + created.flow.authCode));
    return line;
}

void EmailFlows::finish(UserRecord& user, const FlowRecord& flow, Micros now)
{
    if (flow.kind == QLatin1String("email_change") && !flow.newEmail.isEmpty()) {
        // Looked up again on completion, because another user may have taken the address since the
        // link was sent. The throw comes before any field is changed, so the record is left as it
        // was.
        const auto holder = m_store.userByEmail(flow.newEmail);
        if (holder && holder->id != user.id)
            throw AuthError(422, QStringLiteral("email_exists"),
                            QStringLiteral("A user with this email address has already been registered"));
        user.email = flow.newEmail;
        user.newEmail.clear();
        user.emailChangeSentAt.reset();
    }
    // An address that was already confirmed keeps its first confirmation time, even when it has
    // just been replaced by a new one.
    if (!user.emailConfirmedAt) {
        user.emailConfirmedAt = now;
        user.userMetadata.insert(QStringLiteral("email_verified"), true);
    }
    user.updatedAt = now;
}

QString EmailFlows::withQuery(const QString& url, const QString& query)
{
    const qsizetype fragment = url.indexOf(u'#');
    const QString base = fragment < 0 ? url : url.left(fragment);
    const QString rest = fragment < 0 ? QString() : url.mid(fragment);
    const QChar separator = base.contains(u'?') ? u'&' : u'?';
    return base + separator + query + rest;
}

}  // namespace corvane::localbackend
