#pragma once

#include "auth/AuthRequests.h"
#include "auth/AuthStore.h"

#include <QJsonObject>

namespace corvane::localbackend {

struct Services;

// The e-mailed links of sign-up confirmation, password recovery and e-mail change: starting one (the
// flow state and the outbox line) and what completing it does to the user. Callers hold the lock.
class EmailFlows {
public:
    EmailFlows(Services& services, AuthStore& store) : m_services(services), m_store(store) {}

    // 429 over_email_send_rate_limit when the user's last e-mail is more recent than the interval.
    void checkInterval(const UserRecord& user, Micros now) const;

    struct Start {
        QString kind;  // "signup", "recovery" or "email_change"
        QString to;
        QString userId;
        QString redirectTo;
        AuthRequests::Pkce pkce;
        QString newEmail;
    };
    // Records the flow; returns the outbox line, to append once the transaction has committed.
    [[nodiscard]] QJsonObject start(const Start& request, Micros now);

    // Opening the link proves the mailbox: the address is confirmed, or replaced by the new one.
    void finish(UserRecord& user, const FlowRecord& flow, Micros now);

    // Lifetime of an e-mailed link, and of a PKCE code from the moment the link was opened.
    static constexpr Micros linkLifetime = Micros(3600) * 1'000'000;
    static constexpr Micros codeLifetime = Micros(300) * 1'000'000;

    // `url` with `query` (already encoded) added to its query, before any fragment.
    [[nodiscard]] static QString withQuery(const QString& url, const QString& query);

private:
    Services& m_services;
    AuthStore& m_store;
};

}  // namespace corvane::localbackend
