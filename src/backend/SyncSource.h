#pragma once

#include "backend/SyncKind.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// A store's answer for one identifier, asked just before a push.
struct SyncLocal {
    enum class State {
        Record,   // exists and may be uploaded: json and files are set
        Missing,  // no such record: the engine pushes a deletion
        Busy,     // exists but is not ready (a file still being prepared): skipped until reported again
    };

    State state = State::Missing;
    QByteArray json;              // the record as the sync encoder writes it
    QMap<QString, QString> files;  // name as the backend knows it ("audio.wav") -> local path

    [[nodiscard]] static SyncLocal record(QByteArray json, QMap<QString, QString> files = {})
    {
        return {State::Record, std::move(json), std::move(files)};
    }
    [[nodiscard]] static SyncLocal missing() { return {State::Missing, {}, {}}; }
    [[nodiscard]] static SyncLocal busy() { return {State::Busy, {}, {}}; }
};

// What every local store offers the sync engine. All calls come on the main thread.
class SyncSource {
public:
    virtual ~SyncSource() = default;

    [[nodiscard]] virtual SyncKind syncKind() const = 0;
    [[nodiscard]] virtual QStringList syncIDs() const = 0;
    [[nodiscard]] virtual SyncLocal syncLocal(const QString& id) = 0;
    // A pulled record; no data means it was deleted remotely. Never reports back through changed().
    virtual void applyRemote(const QString& id, const std::optional<QByteArray>& data) = 0;
    // The record's row and files reached the backend.
    virtual void didUpload(const QString& id) = 0;
};

}  // namespace corvane
