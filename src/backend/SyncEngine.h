#pragma once

#include "backend/SyncKind.h"
#include "foundation/Result.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <utility>

namespace corvane {

// What the stores ask of the sync engine. The engine implements it; stores receive it in their
// constructor, so tests hand them a fake.
class SyncEngine {
public:
    virtual ~SyncEngine() = default;

    // Called after every local change of a record, deletion included; returns at once.
    virtual void changed(SyncKind kind, const QString& id) = 0;
    virtual void changed(SyncKind kind, const QStringList& ids)
    {
        for (const QString& id : ids)
            changed(kind, id);
    }
    [[nodiscard]] virtual bool isUploaded(SyncKind kind, const QString& id, const QString& file) const = 0;
    // isUploaded of each (id, file) of one kind, in their order: a store weighing thousands of records
    // asks once instead of once a record.
    [[nodiscard]] virtual QList<bool> areUploaded(SyncKind kind, const QList<std::pair<QString, QString>>& files) const
    {
        QList<bool> answers;
        answers.reserve(files.size());
        for (const auto& [id, file] : files)
            answers.append(isUploaded(kind, id, file));
        return answers;
    }
    // Makes an uploaded file available at destination; true when it is there afterwards.
    [[nodiscard]] virtual QCoro::Task<bool> fetchFile(SyncKind kind, QString id, QString file, QString destination) = 0;
    // The record's public share link, the same on every call once made. Stores that share nothing need
    // not provide it.
    [[nodiscard]] virtual QCoro::Task<Result<QUrl>> link(SyncKind kind, QString id)
    {
        (void)kind;
        (void)id;
        co_return Error{ErrorCode::Invalid, QStringLiteral("this engine makes no links")};
    }
};

}  // namespace corvane
