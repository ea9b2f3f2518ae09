/*
 * Sends short texts to a language model under a deadline and gives back a formatted dictation, a
 * title or a list of tasks. format(), title() and spokenTasks() check the input and choose prompt
 * and token limit; race() then sets chat() against the clock. Failures and late answers alike come
 * back as nullopt, so callers need a single fallback. race() and chat() share an Attempt, through
 * which the deadline can stop a request at whichever stage it has reached.
 */
#include "speech/TextFormatter.h"

#include "foundation/Async.h"
#include "speech/GatewayReply.h"
#include "speech/LanguageModelStatus.h"
#include "speech/SpeechGateway.h"
#include "speech/Vocabulary.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <memory>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

constexpr qsizetype inputLimit = 6000;  // characters of a title or task input
constexpr int textTokens = 800;
constexpr int titleTokens = 30;

// Ends with a space because race() appends the vocabulary section directly to it.
const QString dictationPromptText =
    u"Você formata um ditado. Recebe a transcrição crua da fala e devolve só o texto final, sem comentários e sem aspas. Pontue (vírgula, ponto, interrogação, exclamação) e use maiúsculas certas. Se a pessoa listou itens, faça uma lista com hífens. Não troque palavras, não resuma, não responda e não traduza: o pt-BR e o inglês ficam como foram falados. Se a fala for uma pergunta, ela continua sendo uma pergunta. "_s;

// The keys "tasks", "title", "status" and "details" are the ones readSpokenTasks() looks up;
// change both together.
const QString spokenTasksPromptText =
    u"A pessoa falou uma ou mais tarefas pra ela mesma. Devolva só um JSON, sem texto em volta, no formato {\"tasks\": [{\"title\": \"...\", \"status\": \"backlog\" | \"doing\" | \"done\" | null, \"details\": \"...\"}]}.\n"
    u"- Uma tarefa por coisa a fazer, na ordem em que foram faladas. Só separe quando a pessoa listou coisas claramente diferentes; na dúvida, devolva uma tarefa só.\n"
    u"- title: se a pessoa ditou o título (\"título: ...\"), use ele. Senão, escreva a tarefa como uma ação curta que começa com verbo no infinitivo (de 2 a 10 palavras), sem ponto final, mantendo quem, o quê e o prazo. Em português do Brasil (termos em inglês e nomes podem ficar).\n"
    u"- status: \"doing\" se a pessoa disse que está fazendo ou pediu pra pôr em doing; \"done\" se disse que já fez ou pediu pra pôr em done; \"backlog\" se pediu backlog; null se não disse nada sobre isso.\n"
    u"- details: o que a pessoa falou sobre a tarefa além do título, sem as partes de comando (título, status), com a pontuação certa. Vazio se não sobrou nada.\n"
    u"Exemplo: \"Revisar o contrato da Zoho, coloca em doing, tem que ver a cláusula de multa\" vira {\"tasks\": [{\"title\": \"Revisar o contrato da Zoho\", \"status\": \"doing\", \"details\": \"Ver a cláusula de multa.\"}]}"_s;

// The state one race shares with its request, so the deadline can stop a transfer in flight.
struct Attempt {
    // Covers the time before a reply exists: chat() checks it once the gateway has answered and
    // then sends nothing.
    bool abandoned = false;
    // A QPointer turns null when the reply is deleted, so a late abandon cannot touch a dead
    // object.
    QPointer<QNetworkReply> reply;
};

// Gives nullopt for each kind of failure, without saying which. The gateway is held by reference
// and must outlive the task, while the strings are the coroutine's own copies.
QCoro::Task<std::optional<QString>> chat(SpeechGateway& gateway, QString input, DictationFormatter formatter,
                                         QString system, int maxTokens, std::shared_ptr<Attempt> attempt)
{
    Result<QNetworkRequest> request = co_await gateway.request(provider(formatter), u"chat/completions"_s);
    if (!request.ok() || attempt->abandoned)
        co_return std::nullopt;
    QJsonObject body{
        {u"model"_s, model(formatter)},
        {u"temperature"_s, 0},
        {u"max_tokens"_s, maxTokens},
        {u"messages"_s, QJsonArray{QJsonObject{{u"role"_s, u"system"_s}, {u"content"_s, system}},
                                   QJsonObject{{u"role"_s, u"user"_s}, {u"content"_s, input}}}},
    };
    if (formatter == DictationFormatter::QwenGroq)
        body.insert(u"reasoning_effort"_s, u"none"_s);  // no thinking: the answer must come within the deadline
    QNetworkRequest& chatRequest = request.value();
    chatRequest.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    QNetworkReply* reply =
        GatewayReply::post(gateway.network(), chatRequest, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // Set before the await below; from here on the deadline can abort the transfer itself.
    attempt->reply = reply;
    const Result<GatewayReply> received = co_await GatewayReply::receive(reply, gateway.replyLimit());
    if (!received.ok())
        co_return std::nullopt;
    // Runs before the reply is decoded, so one that object() rejects still updates the status.
    LanguageModelStatus::shared().learnFromReply(received.value().status, received.value().body);
    const Result<QJsonObject> object = received.value().object();
    if (!object.ok())
        co_return std::nullopt;
    // Qt's JSON lookups give an undefined value or an empty container for whatever is missing, so
    // a gap at any level, an empty choices array included, ends at the isString() test.
    const QJsonValue content =
        object.value().value(u"choices"_s).toArray().first().toObject().value(u"message"_s).toObject().value(u"content"_s);
    if (!content.isString())
        co_return std::nullopt;
    co_return content.toString().trimmed();
}

}  // namespace

const QString& TextFormatter::dictationPrompt()
{
    return dictationPromptText;
}

const QString& TextFormatter::spokenTasksPrompt()
{
    return spokenTasksPromptText;
}

QCoro::Task<std::optional<QString>> TextFormatter::race(QString input, DictationFormatter formatter,
                                                        std::optional<QString> system, int maxTokens,
                                                        std::chrono::milliseconds deadline)
{
    // A gateway that said it has no language model would only answer 503: the caller's fallback at once.
    if (LanguageModelStatus::shared().missing())
        co_return std::nullopt;
    // Shared ownership keeps the state valid for both the request and the abandon callback,
    // whichever lives longer.
    auto attempt = std::make_shared<Attempt>();
    // The vocabulary section goes only with the default dictation prompt. Titles and spoken tasks
    // bring their own prompt, which is used unchanged.
    const QString systemText = system ? *system : dictationPromptText + Vocabulary::promptSection();
    // Named rather than temporaries inside the co_await: g++ 12 destroys such temporaries twice.
    QCoro::Task<std::optional<QString>> work =
        chat(m_gateway, std::move(input), formatter, systemText, maxTokens, attempt);
    std::function<void()> abandon = [attempt] {
        // The flag is set before the abort, so code that wakes up because of the abort already
        // finds the attempt given up.
        attempt->abandoned = true;
        if (attempt->reply)
            attempt->reply->abort();
    };
    const std::optional<std::optional<QString>> outcome = co_await raceWithDeadline<std::optional<QString>>(
        m_gateway.clock(), deadline, std::move(work), std::move(abandon));
    // Two levels of optional become one: a lost race and a failed request look the same to the
    // caller.
    co_return outcome ? *outcome : std::nullopt;
}

QCoro::Task<std::optional<QString>> TextFormatter::format(QString text, DictationFormatter formatter,
                                                          std::chrono::milliseconds deadline)
{
    // Returns before any network use. Unlike title(), the text is neither trimmed nor cut to
    // inputLimit, so a dictation goes out whole.
    if (formatter == DictationFormatter::Off || text.isEmpty())
        co_return std::nullopt;
    co_return co_await race(std::move(text), formatter, std::nullopt, textTokens, deadline);
}

QCoro::Task<std::optional<QString>> TextFormatter::title(QString text, DictationFormatter formatter,
                                                         std::chrono::milliseconds deadline, QString prompt)
{
    // Trimmed before the cut, so leading blanks do not use up the 6000 characters; input of
    // whitespace only ends here.
    const QString input = text.trimmed().left(inputLimit);
    if (input.isEmpty())
        co_return std::nullopt;
    // Off disables dictation clean-up only; a title still needs a model.
    if (formatter == DictationFormatter::Off)
        formatter = DictationFormatter::QwenGroq;
    const std::optional<QString> reply = co_await race(input, formatter, std::move(prompt), titleTokens, deadline);
    if (!reply)
        co_return std::nullopt;
    co_return trimTitle(*reply);
}

QCoro::Task<std::optional<QList<TextFormatter::SpokenTask>>>
TextFormatter::spokenTasks(QString text, DictationFormatter formatter, std::chrono::milliseconds deadline)
{
    const QString input = text.trimmed().left(inputLimit);
    if (input.isEmpty())
        co_return std::nullopt;
    if (formatter == DictationFormatter::Off)
        formatter = DictationFormatter::QwenGroq;
    // Uses the 800 tokens of a dictation, not the 30 of a title, because the reply is JSON that
    // may hold several tasks.
    const std::optional<QString> reply = co_await race(input, formatter, spokenTasksPromptText, textTokens, deadline);
    if (!reply)
        co_return std::nullopt;
    co_return readSpokenTasks(*reply);
}

QString TextFormatter::trimTitle(const QString& reply)
{
    // Strips quotes, full stops and spaces in any mix from both ends, so "Rever v1.2." loses its
    // last point and keeps the inner one. A reply made only of these gives an empty string, not
    // nullopt.
    const auto trimmed = [](QChar c) {
        return c == u'"' || c == u'\'' || c == u'.' || c == u'\u201C' || c == u'\u201D' || c == u' ';
    };
    qsizetype start = 0;
    qsizetype end = reply.size();
    while (start < end && trimmed(reply.at(start)))
        ++start;
    while (end > start && trimmed(reply.at(end - 1)))
        --end;
    return reply.mid(start, end - start);
}

std::optional<QList<TextFormatter::SpokenTask>> TextFormatter::readSpokenTasks(const QString& reply)
{
    // Cutting from the first "{" to the last "}" drops code fences or remarks the model put around
    // the JSON despite the prompt.
    const qsizetype open = reply.indexOf(u'{');
    const qsizetype close = reply.lastIndexOf(u'}');
    if (open < 0 || close < 0 || close < open)
        return std::nullopt;
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(reply.mid(open, close - open + 1).toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue tasks = document.object().value(u"tasks"_s);
    if (!tasks.isArray())
        return std::nullopt;
    // The outer optional is empty for a value of the wrong kind, the inner one for a value that is
    // absent or null. Only the first is an error.
    const auto optionalText = [](const QJsonValue& value) -> std::optional<std::optional<QString>> {
        if (value.isUndefined() || value.isNull())
            return std::optional<QString>();
        if (!value.isString())
            return std::nullopt;  // another kind makes the whole reply undecodable
        return std::optional<QString>(value.toString());
    };
    QList<SpokenTask> kept;
    for (const QJsonValue& value : tasks.toArray()) {
        const QJsonObject task = value.toObject();
        const QJsonValue title = task.value(u"title"_s);
        const auto status = optionalText(task.value(u"status"_s));
        const auto details = optionalText(task.value(u"details"_s));
        // One malformed entry rejects the whole reply, so the caller never gets a list with tasks
        // silently missing for that reason.
        if (!value.isObject() || !title.isString() || !status || !details)
            return std::nullopt;
        // Spaces and tabs only: a title of line breaks still counts as written.
        bool blank = true;
        for (const QChar c : title.toString())
            blank = blank && (c == u' ' || c == u'\t');
        // Blank titles are dropped without failing the others. Title, status and details are
        // passed on as the model wrote them.
        if (!blank)
            kept << SpokenTask{title.toString(), *status, *details};
    }
    // An empty tasks array and one with only blank titles both count as no answer, so a returned
    // list holds at least one task.
    if (kept.isEmpty())
        return std::nullopt;
    return kept;
}

}  // namespace corvane
