/*
 * Keeps one process-wide flag current from two sources, the status object fetched by ask() and the
 * chat replies given to learnFromReply(), both of which end in setMissing().
 */
#include "speech/LanguageModelStatus.h"

#include "backend/Credentials.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace corvane {

LanguageModelStatus& LanguageModelStatus::shared()
{
    static LanguageModelStatus* const instance = new LanguageModelStatus();  // lives as long as the process
    return *instance;
}

void LanguageModelStatus::setMissing(bool missing)
{
    // Successful chat replies keep arriving with the same answer; without this test each would
    // emit missingChanged().
    if (m_missing == missing)
        return;
    m_missing = missing;
    Q_EMIT missingChanged();
}

bool LanguageModelStatus::saysMissing(int status, const QByteArray& body)
{
    if (status != 503)
        return false;
    // A body that is not JSON, or lacks a level, yields empty values down the chain, so a 503 with
    // an HTML page ends as false.
    const QJsonObject error = QJsonDocument::fromJson(body).object().value(u"error"_s).toObject();
    return error.value(u"code"_s).toString() == u"no_language_model"_s;
}

void LanguageModelStatus::learnFromReply(int status, const QByteArray& body)
{
    if (status == 200)
        setMissing(false);
    else if (saysMissing(status, body))
        setMissing(true);
    // Any other failure says nothing about the set-up: a passing fault stays a failure of its own.
}

void LanguageModelStatus::learnFromStatus(const QJsonObject& status)
{
    const QJsonValue languageModel = status.value(u"languageModel"_s);
    // toBool() gives false for a value of another type, which would count as missing, so the type
    // is tested first.
    if (languageModel.isBool())
        setMissing(!languageModel.toBool());
}

QCoro::Task<> LanguageModelStatus::ask(Credentials& credentials)
{
    const std::optional<QJsonObject> status = co_await credentials.serviceStatus();
    if (status)
        shared().learnFromStatus(*status);
}

QString LanguageModelStatus::explanation()
{
    return QObject::tr("Summaries and answers need a language-model service, and none is set up on this computer. "
                       "To add one, start Corvane with CORVANE_CHAT_URL and CORVANE_CHAT_KEY_FILE set.");
}

QString LanguageModelStatus::shortExplanation()
{
    return QObject::tr("Summaries need a language-model service, and none is set up.");
}

}  // namespace corvane
