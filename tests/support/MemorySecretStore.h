#pragma once

#include "platform/SecretStore.h"

#include <QCoroTask>

#include <map>

using namespace Qt::StringLiterals;

namespace corvane::test {

// The secret store of the tests: items in memory, with switches for a missing secret service and
// for an item that can't be read.
class MemorySecretStore final : public SecretStore {
public:
    std::map<QString, QByteArray> items;
    bool available = true;  // false: every call fails, as without a secret service
    bool readable = true;   // false: reads fail, writes and removals work

    QCoro::Task<Result<std::optional<QByteArray>>> read(QString key) override
    {
        if (!available || !readable)
            co_return Error{ErrorCode::Storage, u"secret store unavailable"_s};
        const auto found = items.find(key);
        co_return found == items.end() ? std::optional<QByteArray>() : std::optional<QByteArray>(found->second);
    }

    QCoro::Task<Result<Done>> write(QString key, QByteArray value) override
    {
        if (!available)
            co_return Error{ErrorCode::Storage, u"secret store unavailable"_s};
        items[key] = value;
        co_return Done{};
    }

    QCoro::Task<Result<Done>> remove(QString key) override
    {
        if (!available)
            co_return Error{ErrorCode::Storage, u"secret store unavailable"_s};
        items.erase(key);
        co_return Done{};
    }
};

}  // namespace corvane::test
