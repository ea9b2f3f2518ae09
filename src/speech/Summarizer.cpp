#include "speech/Summarizer.h"

#include "backend/DictationError.h"
#include "speech/GatewayReply.h"
#include "speech/LanguageModelStatus.h"
#include "speech/SpeechGateway.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

const QString summaryModel = u"openai/gpt-oss-120b"_s;
constexpr double temperature = 0.3;

// The prompt refers to labels that input() and speakerName() write: "My thoughts", "You" and
// "Others". Renaming one on a single side leaves the model with instructions about text it does
// not get.
const QString notePromptText =
    u"Você resume uma nota do Notetaker do Corvane: uma call, uma aula, um vídeo ou qualquer coisa que a pessoa gravou. Recebe o título, o que a pessoa escreveu (My thoughts) e a transcrição, em que \"You\" é a pessoa e \"Others\" são os outros (numa call, todo mundo do outro lado). A transcrição vem de um ASR e pode ter nomes errados; corrija os óbvios (Zoho, Tessel, Corvane, ActiveCampaign).\n"
    u"\n"
    u"O My thoughts é a visão da própria pessoa, e pesa mais que a transcrição:\n"
    u"- O que ela destacou ali tem prioridade no resumo.\n"
    u"- O que ela escreveu e ninguém falou também entra, marcado como observação dela, com \"(sua nota)\" antes, por exemplo \"(sua nota) cliente parece inseguro com o preço\". Não vira fato da conversa.\n"
    u"- Se ela corrigiu algo da conversa (um prazo, um número, um nome), vale o que ela escreveu.\n"
    u"\n"
    u"Escreva em português do Brasil, em Markdown, só com estas seções, nesta ordem, e pule a que não tiver conteúdo:\n"
    u"## Resumo\n"
    u"(3 a 6 frases: do que se tratou e onde chegou)\n"
    u"## Decisões\n"
    u"(lista com hífens)\n"
    u"## Próximos passos\n"
    u"(lista com hífens; diga quem faz, quando der pra saber, e o prazo, se foi dito)\n"
    u"## Pontos em aberto\n"
    u"(lista com hífens: o que ficou sem resposta)\n"
    u"\n"
    u"Seja fiel ao que foi dito: não invente nomes, números nem compromissos. Nada de introdução ou conclusão fora das seções."_s;

const QString recordingPromptText =
    u"Você resume uma gravação de tela: alguém gravou a tela falando (uma demo, um bug, um passo a passo, um recado pro time). Recebe o título, a descrição (se houver) e a transcrição, com o horário de cada frase. A transcrição vem de um ASR e pode ter nomes errados; corrija os óbvios.\n"
    u"\n"
    u"Escreva no idioma da transcrição, em Markdown, só com estas seções, nesta ordem, com os títulos traduzidos pro idioma da transcrição, e pule a que não tiver conteúdo:\n"
    u"## Resumo\n"
    u"(2 a 4 frases: do que se trata e o que a pessoa quer de quem assiste)\n"
    u"## Pontos principais\n"
    u"(lista com hífens; comece cada item com o horário entre colchetes, como [1:24], quando ajudar a achar no vídeo)\n"
    u"\n"
    u"Seja fiel ao que foi dito: não invente nomes, números nem compromissos. Nada fora das seções.\n"
    u"\n"
    u"Depois das seções, sempre, os capítulos do vídeo, entre <chapters> e </chapters>, um por linha, com o horário em que o assunto começa entre colchetes e um título curto (de 2 a 7 palavras), no idioma da transcrição. O primeiro começa em [0:00]. De 2 a 8 capítulos, um a cada mudança de assunto; se a gravação trata de uma coisa só, um capítulo só. Exemplo:\n"
    u"<chapters>\n"
    u"[0:00] Por que não arquivar contatos\n"
    u"[0:52] Contatos totais e contatos ativos\n"
    u"</chapters>\n"
    u"\n"
    u"Por último, sempre, as tarefas que a pessoa pediu ou combinou na gravação, entre <todos> e </todos>, uma por linha começando com \"- \", no idioma da transcrição; diga quem faz e o prazo quando foi dito. Sem tarefas, deixe o bloco vazio. Exemplo:\n"
    u"<todos>\n"
    u"- Revisar a lista de contatos ativos até sexta\n"
    u"</todos>"_s;

// Followed by two line feeds and then the note so far.
const QString questionPromptText =
    u"Você é o assistente de uma nota ao vivo do Corvane: a pessoa está numa call, aula ou vídeo e te pergunta no meio. Recebe o título, o que ela escreveu (My thoughts) e a transcrição até agora, em que \"You\" é a pessoa e \"Others\" são os outros. A transcrição vem de um ASR e pode ter erros nos nomes.\n"
    u"\n"
    u"Responda curto e direto, no idioma da pergunta, em texto simples (sem títulos). Para \"What should I say?\", sugira o que a pessoa pode dizer agora, em primeira pessoa. Para perguntas de acompanhamento, liste até 4. Se o que foi dito não basta pra responder, diga isso. Não invente nomes, números nem falas.\n"
    u"\n"_s;

bool isHorizontalSpace(QChar c)
{
    // Separator_Space adds the no-break space and other Unicode blanks. Line feeds and carriage
    // returns are control characters and stay out.
    return c == u' ' || c == u'\t' || c.category() == QChar::Separator_Space;
}

// Trims spaces and tabs, never line breaks.
QString trimHorizontal(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalSpace(text[begin]))
        ++begin;
    // Stops at begin, so text made only of blanks gives an empty string.
    while (end > begin && isHorizontalSpace(text[end - 1]))
        --end;
    return text.mid(begin, end - begin).toString();
}

QString notesOrPlaceholder(const QString& notes)
{
    // Says outright that nothing was written instead of leaving a bare heading. Only an empty
    // string counts; notes made of spaces go through as they are.
    return notes.isEmpty() ? u"(nada escrito)"_s : notes;
}

QString segmentLine(const TranscriptSegment& segment)
{
    // A segment of the user starting at 84 s becomes "[1:24] You: " and its text.
    return u"["_s + Summarizer::timestamp(segment.start) + u"] "_s + Summarizer::speakerName(segment.speaker) +
           u": "_s + segment.text;
}

// A number as the model writes one in a chapter stamp: digits and a point, nothing around them.
std::optional<double> readNumber(QStringView piece)
{
    // QLocale ignores whitespace at the ends of a number, so it has to be refused here for a piece
    // such as "1 " to be rejected.
    if (piece.isEmpty() || std::any_of(piece.begin(), piece.end(), [](QChar c) { return c.isSpace(); }))
        return std::nullopt;
    bool ok = false;
    const double value = QLocale::c().toDouble(piece, &ok);
    // QLocale also accepts "inf" and "nan". A NaN start would break the ordering that the sort in
    // chapters() depends on.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The date of the "Quando:" line in the locale's abbreviated form: its long date without the weekday
// and with the month's short name ("Jan 5, 2026", "5 de jan. de 2026").
QString abbreviatedDate(const QDate& date, const QLocale& locale)
{
    // Edits the format pattern, not the finished text: "dddd, MMMM d, yyyy" loses "dddd, " and
    // ends as "MMM d, yyyy". The day number's "d" survives because the expression needs four in a
    // row. The last trim serves patterns that end with the weekday.
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(u"d{4}[,.]?\\s*"_s);
    format.remove(weekday);
    format.replace(u"MMMM"_s, u"MMM"_s);
    return locale.toString(date, format.trimmed());
}

}  // namespace

const QString& Summarizer::notePrompt()
{
    return notePromptText;
}

const QString& Summarizer::recordingPrompt()
{
    return recordingPromptText;
}

const QString& Summarizer::questionPrompt()
{
    return questionPromptText;
}

QString Summarizer::timestamp(double seconds)
{
    // Negative or unreadable times come from no real transcript; they read as the start.
    const qint64 whole = std::isfinite(seconds) && seconds > 0 ? static_cast<qint64>(seconds) : 0;
    // The fraction is already cut when the hour is tested, so 3599.9 gives "59:59" and not
    // "1:00:00". 3725 gives "1:02:05": 3725 / 3600 = 1, 62 % 60 = 2, 3725 % 60 = 5.
    if (whole < 3600)
        return QString::asprintf("%lld:%02lld", whole / 60, whole % 60);
    return QString::asprintf("%lld:%02lld:%02lld", whole / 3600, (whole / 60) % 60, whole % 60);
}

QString Summarizer::speakerName(Speaker speaker)
{
    return speaker == Speaker::You ? u"You"_s : u"Others"_s;
}

QString Summarizer::input(const SummaryInput& note, const QLocale& locale)
{
    QStringList lines{u"Título: "_s + note.title};
    if (note.service)
        lines << u"Onde: "_s + *note.service;
    // Converted to the machine's time zone because the line written below names no zone.
    const QDateTime started = note.startedAt.toLocalTime();
    // Whole minutes, cut down: 3599 s gives 59. Less than a minute, a negative or a non-finite
    // duration gives 0.
    const qint64 minutes =
        std::isfinite(note.duration) && note.duration > 0 ? static_cast<qint64>(note.duration / 60) : 0;
    lines << u"Quando: "_s + abbreviatedDate(started.date(), locale) + u", "_s +
                 locale.toString(started.time(), QLocale::ShortFormat) + u", "_s + QString::number(minutes) +
                 u" min"_s;
    lines << QString() << u"My thoughts:"_s << notesOrPlaceholder(note.notes) << QString() << u"Transcrição:"_s;
    // An absent transcript and an empty one read the same to the model.
    if (!note.transcript || note.transcript->isEmpty())
        lines << u"(sem transcrição)"_s;
    else
        for (const TranscriptSegment& segment : *note.transcript)
            lines << segmentLine(segment);
    return lines.join(u'\n');
}

bool Summarizer::canSummarize()
{
    // Shared state learned from earlier replies, so the result can change while the program runs;
    // ask again instead of keeping it.
    return !LanguageModelStatus::shared().missing();
}

bool Summarizer::canSummarize(const SummaryInput& note)
{
    // Without segments or visible notes the model would have little more than the title and time
    // to go on, and nothing to summarise.
    return canSummarize() && ((note.transcript && !note.transcript->isEmpty()) || !note.notes.trimmed().isEmpty());
}

QString Summarizer::recordingInput(const QString& title, const std::optional<QString>& description,
                                   const QList<TranscriptLine>& transcript)
{
    QStringList lines{u"Título: "_s + title};
    // A description that is present but empty still gets its label; an absent one gets no line.
    if (description)
        lines << u"Descrição: "_s + *description;
    lines << QString() << u"Transcrição:"_s;
    for (const TranscriptLine& line : transcript)
        lines << u"["_s + timestamp(line.start) + u"] "_s + line.text;
    return lines.join(u'\n');
}

QList<Summarizer::Message> Summarizer::questionMessages(const QString& question, const QList<ChatEntry>& history,
                                                        const QString& title, const QString& notes,
                                                        const QList<TranscriptSegment>& transcript)
{
    QStringList lines{u"Título: "_s + title, QString(), u"My thoughts:"_s, notesOrPlaceholder(notes), QString(),
                      u"Transcrição até agora:"_s};
    // Only the newest segments go out, which bounds the prompt in a long call: of 310, mid(10)
    // sends the last 300. For shorter lists the difference is negative and std::max holds the
    // start at 0.
    if (transcript.isEmpty())
        lines << u"(ainda sem transcrição)"_s;
    else
        for (const TranscriptSegment& segment : transcript.mid(std::max<qsizetype>(0, transcript.size() - segmentLimit)))
            lines << segmentLine(segment);

    // The note travels in the system message and is rebuilt for each question, so cutting old chat
    // entries does not cost the model the transcript.
    QList<Message> messages{{u"system"_s, questionPromptText + lines.join(u'\n')}};
    // Of 10 entries, mid(2) sends the last 8, oldest first.
    for (const ChatEntry& entry : history.mid(std::max<qsizetype>(0, history.size() - historyLimit)))
        messages << Message{entry.isUser ? u"user"_s : u"assistant"_s, entry.text};
    // Added after the history, so the history passed in must not hold this question yet or it
    // would be sent twice.
    messages << Message{u"user"_s, question};
    return messages;
}

Summarizer::Split Summarizer::splitBlock(const QString& text, const QString& tag)
{
    const QString open = u"<"_s + tag + u">"_s;
    const QString close = u"</"_s + tag + u">"_s;
    const qsizetype start = text.indexOf(open);
    if (start < 0)
        return {text.trimmed(), QString()};
    const qsizetype blockStart = start + open.size();
    // Searched from the block's start, so a closing tag standing before the opening one is not
    // taken for its end.
    const qsizetype end = text.indexOf(close, blockStart);
    // A reply that hits the token limit can stop before the closing tag. What did arrive still
    // counts as the block and stays out of the rest.
    if (end < 0)
        return {text.left(start).trimmed(), text.mid(blockStart)};
    // The text on both sides is joined, so a second block that follows the first is still there
    // for the next split.
    return {(text.left(start) + text.mid(end + close.size())).trimmed(), text.mid(blockStart, end - blockStart)};
}

QList<Chapter> Summarizer::chapters(const QString& block)
{
    QList<Chapter> result;
    for (const QString& rawLine : block.split(u'\n', Qt::SkipEmptyParts)) {
        const QString line = trimHorizontal(rawLine);
        // Lines that do not fit are skipped singly, so a stray remark between chapters costs only
        // itself.
        if (!line.startsWith(u'['))
            continue;
        const qsizetype close = line.indexOf(u']');
        if (close < 0)
            continue;
        QList<double> numbers;
        for (const QStringView piece : QStringView(line).mid(1, close - 1).split(u':', Qt::SkipEmptyParts))
            if (const std::optional<double> number = readNumber(piece))
                numbers << *number;
        // Two numbers are minutes and seconds, three start with hours. Pieces that are no number
        // were left out above, so "[intro]" counts none and is dropped.
        if (numbers.size() < 2 || numbers.size() > 3)
            continue;
        double start = 0;
        // Each step lifts the sum by one unit of 60 before adding: 1:02:05 runs 1, 62, 3725
        // seconds, and 0:52 runs 0, 52.
        for (const double number : numbers)
            start = start * 60 + number;
        const QString title = trimHorizontal(QStringView(line).mid(close + 1));
        if (title.isEmpty())
            continue;
        result << Chapter{start, title};
    }
    std::stable_sort(result.begin(), result.end(), [](const Chapter& a, const Chapter& b) { return a.start < b.start; });
    return result;
}

QStringList Summarizer::todos(const QString& block)
{
    QStringList result;
    for (const QString& rawLine : block.split(u'\n', Qt::SkipEmptyParts)) {
        const QString line = trimHorizontal(rawLine);
        // The space after the mark is required, so "-5 graus" is no task. A bare "- " has lost its
        // space in the trim and fails here too.
        if (!line.startsWith(u"- "_s) && !line.startsWith(u"* "_s))
            continue;
        const QString item = trimHorizontal(QStringView(line).mid(2));
        if (!item.isEmpty())
            result << item;
    }
    return result;
}

// Gateway and transport errors pass through unchanged. A status other than 200, or a reply without
// text, becomes an HTTP error with status and body; unreadable JSON becomes BadReply.
QCoro::Task<Result<QString>> Summarizer::complete(QList<Message> messages, QString effort, int maxTokens)
{
    QJsonArray wireMessages;
    for (const Message& message : messages)
        wireMessages.append(QJsonObject{{u"role"_s, message.role}, {u"content"_s, message.content}});
    const QJsonObject body{
        {u"model"_s, summaryModel},
        {u"temperature"_s, temperature},
        {u"max_tokens"_s, maxTokens},
        {u"reasoning_effort"_s, effort},
        {u"messages"_s, wireMessages},
        {u"include_reasoning"_s, false},
    };

    Result<QNetworkRequest> request = co_await m_gateway.request(SpeechGateway::Provider::Groq, u"chat/completions"_s);
    if (!request.ok())
        co_return request.error();
    // Refers into request, which stays in this coroutine's frame across the awaits below.
    QNetworkRequest& chat = request.value();
    // Replaces the gateway's 60 s with 120 s, since a long summary can take more than a minute to
    // generate.
    chat.setTransferTimeout(requestTimeoutMilliseconds);
    chat.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    const Result<GatewayReply> received = co_await GatewayReply::receive(
        GatewayReply::post(m_gateway.network(), chat, QJsonDocument(body).toJson(QJsonDocument::Compact)),
        m_gateway.replyLimit());
    if (!received.ok())
        co_return received.error();

    const GatewayReply& answer = received.value();
    // Comes before the status check because error replies, too, can tell that no language model is
    // set up.
    LanguageModelStatus::shared().learnFromReply(answer.status, answer.body);
    const auto httpError = [&answer] { return DictationError::http(answer.status, answer.body, errorBodyLimit).toError(); };
    if (answer.status != 200)
        co_return httpError();
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(answer.body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        co_return Error{ErrorCode::BadReply, u"JSON: "_s + parseError.errorString(), 200};
    const QJsonArray choices = document.object().value(u"choices"_s).toArray();
    const QJsonValue content =
        choices.isEmpty() ? QJsonValue() : choices.first().toObject().value(u"message"_s).toObject().value(u"content"_s);
    // A 200 without text is a failure as well; the body goes into the error so the cause can be
    // read there.
    if (!content.isString() || content.toString().isEmpty())
        co_return httpError();
    co_return content.toString().trimmed();
}

QCoro::Task<Result<QString>> Summarizer::complete(QString system, QString user)
{
    return complete({{u"system"_s, std::move(system)}, {u"user"_s, std::move(user)}}, u"medium"_s, summaryTokens);
}

QCoro::Task<Result<QString>> Summarizer::summarizeNote(SummaryInput note)
{
    // The input text is built before this returns and handed on by value, so the task needs this
    // object to stay alive but not the note. ask() works the same way.
    return complete(notePromptText, input(note));
}

QCoro::Task<Result<Summarizer::RecordingSummary>> Summarizer::summarizeRecording(QString title,
                                                                                 std::optional<QString> description,
                                                                                 QList<TranscriptLine> transcript)
{
    const Result<QString> reply = co_await complete(recordingPromptText, recordingInput(title, description, transcript));
    if (!reply.ok())
        co_return reply.error();
    // Tasks are cut first because the prompt puts them last. If the chapters block was left
    // unclosed it would run to the end of the reply and swallow the tasks; this way they are
    // already out.
    const Split tasks = splitBlock(reply.value(), u"todos"_s);
    const Split chapterBlock = splitBlock(tasks.rest, u"chapters"_s);
    co_return RecordingSummary{chapterBlock.rest, chapters(chapterBlock.block), todos(tasks.block)};
}

QCoro::Task<Result<QString>> Summarizer::ask(QString question, QList<ChatEntry> history, QString title, QString notes,
                                             QList<TranscriptSegment> transcript)
{
    // Less effort and 1500 tokens instead of 6000: the answer is short and someone is waiting for
    // it during a call.
    return complete(questionMessages(question, history, title, notes, transcript), u"low"_s, questionTokens);
}

}  // namespace corvane
