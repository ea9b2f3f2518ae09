// The small helpers the sync engine's files share: its log line, identifiers as text and failure wording.
#pragma once

#include "foundation/Log.h"
#include "foundation/Result.h"

#include <QString>
#include <QUuid>

namespace corvane::sync_support {

using namespace Qt::StringLiterals;

inline void log(const QString& message)
{
    Log::info(u"sync: "_s + message);
}

inline QString uuidText(const QUuid& uuid)
{
    return uuid.toString(QUuid::WithoutBraces);
}

// A whole Result rather than a bare Done: GCC 12 warns falsely about the nested variant when a task
// converts Done inside the coroutine's promise.
inline Result<Done> succeeded()
{
    return Done{};
}

// What the user and the log are told of a failure.
inline QString description(const Error& error)
{
    if (!error.detail.isEmpty())
        return error.detail;
    return error.status > 0 ? u"HTTP %1"_s.arg(error.status) : u"unknown error"_s;
}

}  // namespace corvane::sync_support
