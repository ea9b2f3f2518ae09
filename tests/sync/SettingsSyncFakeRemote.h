#pragma once

#include "backend/SettingsRemote.h"
#include "foundation/Async.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>

#include <optional>
#include <vector>

namespace corvane::test {

// The user's "user_settings" row in memory. Calls are answered on a later turn of the event loop, as a
// network reply would be; a test can make them fail, or hold upserts until it releases them to act
// "during" a push. The stored "updated_at" is the sent one with a suffix, so a test sees whether the
// client keeps the service's text rather than its own.
class SettingsSyncFakeRemote final : public SettingsRemote {
public:
    std::optional<QJsonObject> row;          // what the table holds for the user
    std::vector<QJsonObject> upserts;        // every upsert body that reached the table, in order
    int fetches = 0;
    std::optional<Error> fetchFailure;
    std::optional<Error> upsertFailure;
    bool holdUpserts = false;
    // The reply of the next upsert in place of the stored row, when set.
    std::optional<QJsonArray> upsertReply;

    [[nodiscard]] int inFlight() const { return m_inFlight; }
    [[nodiscard]] int held() const { return static_cast<int>(m_held.size()); }

    // Lets the oldest held upsert go on.
    void releaseUpsert()
    {
        if (m_held.empty())
            return;
        const OneShot<bool> gate = m_held.front();
        m_held.erase(m_held.begin());
        gate.set(true);
    }

    QCoro::Task<Result<QJsonArray>> fetchRow() override
    {
        ++fetches;
        co_await nextTurn();
        --m_inFlight;
        if (fetchFailure)
            co_return *fetchFailure;
        co_return row ? QJsonArray{*row} : QJsonArray{};
    }

    QCoro::Task<Result<QJsonArray>> upsertRow(QJsonObject body) override
    {
        if (holdUpserts) {
            OneShot<bool> gate;
            m_held.push_back(gate);
            ++m_inFlight;
            co_await gate.wait();
            --m_inFlight;
        }
        co_await nextTurn();
        --m_inFlight;
        if (upsertFailure)
            co_return *upsertFailure;
        upserts.push_back(body);
        QJsonObject stored = body;
        stored[QStringLiteral("updated_at")] = body.value(QStringLiteral("updated_at")).toString() + QStringLiteral("#") +
                                               QString::number(upserts.size());
        row = stored;
        if (upsertReply)
            co_return *std::exchange(upsertReply, std::nullopt);
        co_return QJsonArray{stored};
    }

private:
    QCoro::Task<> nextTurn()
    {
        ++m_inFlight;
        OneShot<bool> answered;
        QTimer::singleShot(0, [answered] { answered.set(true); });
        co_await answered.wait();
    }

    int m_inFlight = 0;
    std::vector<OneShot<bool>> m_held;
};

}  // namespace corvane::test
