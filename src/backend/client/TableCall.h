#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonArray>
#include <QList>
#include <QString>

namespace corvane {

// One REST call on a table as a query hands it over: the query knows how to build it, the tables facet
// how to send it, and neither needs the other's header for that.
struct TableCall {
    QString table;
    QString query;  // already encoded
    QByteArray verb;
    QByteArray body;
    QList<QByteArray> preferences;
};

class TableCaller {
public:
    // Sends one call and reads its rows (an empty array for a reply without a body).
    [[nodiscard]] virtual QCoro::Task<Result<QJsonArray>> run(TableCall call) = 0;

protected:
    ~TableCaller() = default;
};

}  // namespace corvane
