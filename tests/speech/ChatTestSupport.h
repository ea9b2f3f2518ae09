#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace corvane::test {

// The gateway's chat routes as the scripted gateway forms them.
inline constexpr const char* groqChat = "/functions/v1/ai/groq/chat/completions";
inline constexpr const char* mistralChat = "/functions/v1/ai/mistral/chat/completions";

// The body of a chat-completions reply whose one choice says content.
inline QByteArray chatReply(const QString& content)
{
    using namespace Qt::StringLiterals;
    return QJsonDocument(QJsonObject{{u"choices"_s,
                                      QJsonArray{QJsonObject{{u"message"_s, QJsonObject{{u"content"_s, content}}}}}}})
        .toJson(QJsonDocument::Compact);
}

// Runs the event loop until the task is done, without moving any clock; false when it did not finish.
template <typename T>
bool runUntilReady(const QCoro::Task<T>& task, int milliseconds = 10000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!task.isReady() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return task.isReady();
}

}  // namespace corvane::test
