#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace corvane {

// Small secrets (the auth session) kept by the desktop's secret service, never in a plain file.
// Every call is asynchronous: the secret service may prompt or be slow, and the GUI thread must not wait.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // nullopt when no item exists under key; an error when the store can't be read at all.
    [[nodiscard]] virtual QCoro::Task<Result<std::optional<QByteArray>>> read(QString key) = 0;
    [[nodiscard]] virtual QCoro::Task<Result<Done>> write(QString key, QByteArray value) = 0;
    // Removing an item that does not exist succeeds.
    [[nodiscard]] virtual QCoro::Task<Result<Done>> remove(QString key) = 0;
};

// The secret service of the session under the given service name.
[[nodiscard]] std::unique_ptr<SecretStore> makeSecretStore(const QString& service);

}  // namespace corvane
