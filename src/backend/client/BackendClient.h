#pragma once

#include "backend/client/BackendAuth.h"
#include "backend/client/BackendConfiguration.h"
#include "backend/client/BackendStorage.h"
#include "backend/client/BackendTables.h"

#include <QNetworkAccessManager>
#include <QObject>

#include <memory>

namespace corvane {

class Clock;
class SecretStore;

// The client for the hosted backend service: its auth, table and storage facets share one network
// manager and one session. Lives on the GUI thread for the whole process.
class BackendClient final : public QObject {
    Q_OBJECT

public:
    // Files go to this bucket.
    static inline const QString bucket = QStringLiteral("items");

    BackendClient(BackendConfiguration configuration, SecretStore& store, Clock& clock, QUrl emailRedirect,
                  QObject* parent = nullptr);
    ~BackendClient() override;

    [[nodiscard]] BackendAuth& auth() { return *m_auth; }
    [[nodiscard]] BackendTables& tables() { return *m_tables; }
    [[nodiscard]] TableQuery from(const QString& table) { return m_tables->from(table); }
    [[nodiscard]] BackendStorage& storage() { return *m_storage; }
    [[nodiscard]] QNetworkAccessManager& network() { return m_network; }

    // Ends every request in flight as dropped, and those their waiters send on the way, a few rounds of
    // them: on the way out, while whatever waits on them still exists.
    void dropRequests();

private:
    QNetworkAccessManager m_network;
    std::unique_ptr<BackendAuth> m_auth;
    std::unique_ptr<BackendTables> m_tables;
    std::unique_ptr<BackendStorage> m_storage;
};

}  // namespace corvane
