#pragma once

#include "platform/SecretStore.h"

namespace corvane {

// Secret Service items through QtKeychain. The plaintext fallback stays off: without a secret
// service every call fails and nothing is written anywhere.
class KeychainSecretStore final : public SecretStore {
public:
    explicit KeychainSecretStore(QString service);

    [[nodiscard]] QCoro::Task<Result<std::optional<QByteArray>>> read(QString key) override;
    [[nodiscard]] QCoro::Task<Result<Done>> write(QString key, QByteArray value) override;
    [[nodiscard]] QCoro::Task<Result<Done>> remove(QString key) override;

private:
    QString m_service;
};

}  // namespace corvane
