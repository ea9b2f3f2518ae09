#pragma once

#include "foundation/Result.h"
#include "speech/Chapter.h"
#include "speech/SummaryInput.h"
#include "speech/TranscriptLine.h"
#include "speech/TranscriptSegment.h"

#include <QCoroTask>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

class SpeechGateway;

// The language-model client for what is summarised or asked about once speech has become text:
// meeting notes, recordings (with chapters and tasks) and questions during a live note. Holds no
// state; several calls may run at once. Nothing here logs or retries: callers report failures.
class Summarizer {
public:
    struct Message {
        QString role;  // "system", "user" or "assistant"
        QString content;
        friend bool operator==(const Message&, const Message&) = default;
    };
    struct ChatEntry {
        bool isUser = true;
        QString text;
    };
    struct RecordingSummary {
        QString summary;
        QList<Chapter> chapters;
        QStringList todos;
    };
    struct Split {
        QString rest;
        QString block;
        friend bool operator==(const Split&, const Split&) = default;
    };

    static constexpr int requestTimeoutMilliseconds = 120000;
    static constexpr int summaryTokens = 6000;
    static constexpr int questionTokens = 1500;
    static constexpr qsizetype historyLimit = 8;
    static constexpr qsizetype segmentLimit = 300;
    static constexpr qsizetype errorBodyLimit = 300;

    explicit Summarizer(SpeechGateway& gateway) : m_gateway(gateway) {}

    // The one chat-completions call: the reply's content, trimmed.
    [[nodiscard]] QCoro::Task<Result<QString>> complete(QList<Message> messages, QString effort, int maxTokens);
    // A system and a user message with the effort "medium" and 6000 tokens.
    [[nodiscard]] QCoro::Task<Result<QString>> complete(QString system, QString user);

    // Markdown with the fixed Portuguese sections.
    [[nodiscard]] QCoro::Task<Result<QString>> summarizeNote(SummaryInput note);
    [[nodiscard]] QCoro::Task<Result<RecordingSummary>> summarizeRecording(QString title,
                                                                          std::optional<QString> description,
                                                                          QList<TranscriptLine> transcript);
    // An answer in the question's language, from the last 8 chat messages and the last 300 segments.
    [[nodiscard]] QCoro::Task<Result<QString>> ask(QString question, QList<ChatEntry> history, QString title,
                                                   QString notes, QList<TranscriptSegment> transcript);

    // The note as the model reads it; the "Quando:" line follows the locale.
    [[nodiscard]] static QString input(const SummaryInput& note, const QLocale& locale = QLocale());
    // Whether summaries can be made here at all: not while the gateway says no language model is set
    // up (LanguageModelStatus).
    [[nodiscard]] static bool canSummarize();
    // ...and whether this note holds anything to summarise.
    [[nodiscard]] static bool canSummarize(const SummaryInput& note);
    [[nodiscard]] static QString recordingInput(const QString& title, const std::optional<QString>& description,
                                                const QList<TranscriptLine>& transcript);
    // The messages of a live question: the prompt and the note so far, the recent chat, the question.
    [[nodiscard]] static QList<Message> questionMessages(const QString& question, const QList<ChatEntry>& history,
                                                        const QString& title, const QString& notes,
                                                        const QList<TranscriptSegment>& transcript);

    // Cuts the first <tag>…</tag> block out of a reply; an unclosed block runs to the end.
    [[nodiscard]] static Split splitBlock(const QString& text, const QString& tag);
    // "[m:ss] title" and "[h:mm:ss] title" lines, sorted by start (stable).
    [[nodiscard]] static QList<Chapter> chapters(const QString& block);
    // "- item" and "* item" lines, in the reply's order.
    [[nodiscard]] static QStringList todos(const QString& block);
    // "m:ss" below an hour, "h:mm:ss" from an hour on; seconds cut toward zero.
    [[nodiscard]] static QString timestamp(double seconds);
    [[nodiscard]] static QString speakerName(Speaker speaker);

    [[nodiscard]] static const QString& notePrompt();
    [[nodiscard]] static const QString& recordingPrompt();
    [[nodiscard]] static const QString& questionPrompt();

private:
    SpeechGateway& m_gateway;
};

}  // namespace corvane
