#pragma once

#include "backend/SyncSource.h"

#include <QMap>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace corvane::test {

// A store of one kind whose records a test sets directly.
class FakeSyncSource final : public SyncSource {
public:
    explicit FakeSyncSource(SyncKind kind) : m_kind(kind) {}

    QMap<QString, SyncLocal> records;  // absent: SyncLocal::missing()
    std::vector<QString> asked;        // syncLocal calls, in order
    std::vector<QString> uploads;      // didUpload calls, in order
    std::vector<std::pair<QString, std::optional<QByteArray>>> applied;
    // Runs inside syncLocal, after the record was looked up: the moment the engine starts pushing it.
    std::function<void(const QString& id)> onAsked;
    // When set, pulled records are stored and deletions remove them, as a real store does.
    bool keepsApplied = false;

    void put(const QString& id, QByteArray json, QMap<QString, QString> files = {})
    {
        records.insert(id, SyncLocal::record(std::move(json), std::move(files)));
    }

    [[nodiscard]] SyncKind syncKind() const override { return m_kind; }
    [[nodiscard]] QStringList syncIDs() const override { return records.keys(); }
    [[nodiscard]] SyncLocal syncLocal(const QString& id) override
    {
        asked.push_back(id);
        const SyncLocal local = records.value(id, SyncLocal::missing());
        if (onAsked)
            onAsked(id);
        return local;
    }
    void applyRemote(const QString& id, const std::optional<QByteArray>& data) override
    {
        applied.emplace_back(id, data);
        if (!keepsApplied)
            return;
        if (data)
            records.insert(id, SyncLocal::record(*data));
        else
            records.remove(id);
    }
    void didUpload(const QString& id) override { uploads.push_back(id); }

private:
    SyncKind m_kind;
};

}  // namespace corvane::test
