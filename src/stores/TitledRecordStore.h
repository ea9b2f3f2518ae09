#pragma once

#include "stores/RecordStore.h"

#include <optional>

namespace corvane {

// The first words of a text split at single spaces, empty pieces dropped, joined with one space: the
// title of spoken text when the language model gives none.
[[nodiscard]] inline QString firstWords(const QString& text, qsizetype count)
{
    return text.split(u' ', Qt::SkipEmptyParts).mid(0, count).join(u' ');
}

// What the idea and task stores add to a voice record store: a title with a placeholder ("New idea",
// "New task") that a generated title may replace, the updatedAt stamp of every local change, the
// delayed save after edits, and audio only for spoken records. Record is IdeaRecord or TaskRecord.
template <typename Record>
class TitledRecordStore : public RecordStore<Record> {
public:
    // Whether the record has a clip, here or in the account; written records never have one.
    [[nodiscard]] bool hasAudio(const Record& record) const
    {
        if (!record.seconds)
            return false;
        return this->clipOnDisk(record.id) || this->clipUploaded(record.id);
    }

    // Asks for a generated title while the record still carries the placeholder and has some text.
    void autoTitle(const QString& id)
    {
        const std::optional<Record> current = this->record(id);
        if (!current || current->title != m_placeholder || current->text.isEmpty())
            return;
        this->requestTitle(current->id, current->text, m_placeholder, m_titlePrompt);
    }

    // Replaces the given fields and stamps updatedAt at once (also when neither is given); the list
    // is written and the record reported 0.5 s after the last of a run of edits. A text that is not
    // empty ends a failed transcript's mark.
    void edit(const QString& id, const std::optional<QString>& title, const std::optional<QString>& text)
    {
        const QString upper = this->normalizedId(id);
        const QDateTime now = this->now();
        const bool found = this->update(upper, [&](Record& record) {
            if (title)
                record.title = *title;
            if (text)
                record.text = *text;
            if (text && !text->isEmpty())
                record.transcriptFailed = false;
            record.updatedAt = now;
        });
        if (!found)
            return;
        if (text)
            this->clearRetryNotice(upper);
        this->scheduleDelayedSave(upper);
    }

    // Transcribes the clip again in batch and replaces the text, unless it heard nothing or the text
    // changed while it ran (retryNotice() then says so); the title stays, but for a record whose
    // transcript had failed, which is titled as a new spoken one would have been (by the model, else
    // with its first words). nullopt when a retry of the record already runs.
    [[nodiscard]] std::optional<QCoro::Task<>> retry(const Record& record, const QString& formatter)
    {
        return this->startRetry(record.id, QStringLiteral("voxtralBatch"), formatter);
    }

protected:
    // A spoken record without a generated title is titled with its first fallbackWords words.
    TitledRecordStore(SyncKind kind, QString directory, const QString& listFileName, QString placeholder,
                      QString titlePrompt, qsizetype fallbackWords, VoiceStoreServices services,
                      std::unique_ptr<ClipPlayer> player, QObject* parent)
        : RecordStore<Record>(kind, std::move(directory), listFileName, services, std::move(player),
                              VoiceRecordStore::PlaybackEnd::ClipLengthTimer, parent)
        , m_placeholder(std::move(placeholder))
        , m_titlePrompt(std::move(titlePrompt))
        , m_fallbackWords(fallbackWords)
    {
    }

    [[nodiscard]] const QString& placeholder() const { return m_placeholder; }

    bool applyRetriedText(const QString& id, const QString& text, const QString&, const QString&) override
    {
        const QDateTime now = this->now();
        bool wasFailed = false;
        const bool found = this->update(id, [&](Record& record) {
            wasFailed = record.transcriptFailed;
            record.text = text;
            if (!text.isEmpty())
                record.transcriptFailed = false;
            record.updatedAt = now;
        });
        if (!found)
            return false;
        this->save();
        this->report(id);
        // Its first text: the title it would have got when it was spoken, the model's or its first words.
        if (wasFailed && !text.isEmpty())
            this->requestTitle(id, text, m_placeholder, m_titlePrompt, firstWords(text, m_fallbackWords));
        return true;
    }

    [[nodiscard]] std::optional<QString> titleOf(const QString& id) const override
    {
        const std::optional<Record> current = this->record(id);
        return current ? std::optional(current->title) : std::nullopt;
    }

    // A generated title is an edit like any other: stamped, saved later, reported.
    void applyGeneratedTitle(const QString& id, const QString& title) override { edit(id, title, std::nullopt); }

private:
    QString m_placeholder;
    QString m_titlePrompt;
    qsizetype m_fallbackWords;
};

}  // namespace corvane
