#pragma once

#include "backend/client/BackendConfiguration.h"
#include "backend/client/TableCall.h"
#include "backend/client/TableQuery.h"
#include "foundation/Result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonArray>
#include <QList>
#include <QPair>

class QNetworkAccessManager;

namespace corvane {

class BackendAuth;

// The REST table facet. Every query carries the signed-in user's access token, so the service's row
// rules decide what is seen; without a session a query fails as Unauthorized and is never sent.
class BackendTables final : public TableCaller {
public:
    BackendTables(BackendConfiguration configuration, BackendAuth& auth, QNetworkAccessManager& network);

    [[nodiscard]] TableQuery from(const QString& table) { return TableQuery(*this, table); }

    using Call = TableCall;
    [[nodiscard]] QCoro::Task<Result<QJsonArray>> run(Call call) override;

private:
    BackendConfiguration m_configuration;
    BackendAuth& m_auth;
    QNetworkAccessManager& m_network;
};

}  // namespace corvane
