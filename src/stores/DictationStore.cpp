/*
 * Changes a dictation's text, either from the user's typing or from a finished retry. Both paths
 * alter the record in memory through update(), stop when no record has the id, and otherwise save
 * before they report the change.
 */
#include "stores/DictationStore.h"

using namespace Qt::StringLiterals;

namespace corvane {

DictationStore::DictationStore(QString directory, VoiceStoreServices services, std::unique_ptr<ClipPlayer> player,
                               QObject* parent)
    : RecordStore(SyncKind::Dictation, std::move(directory), u"dictations.json"_s, services, std::move(player),
                  PlaybackEnd::PlayerFinished, parent)
{
}

void DictationStore::edit(const QString& id, const QString& text)
{
    // Ids are compared in upper case, so one given in lower case still finds its record.
    const QString upper = normalizedId(id);
    if (!update(upper, [&](Record& record) {
            record.text = text;
            // What the user typed in place of a transcript that failed is the dictation's text now.
            if (!text.isEmpty())
                record.transcriptFailed = false;
        }))
        return;
    clearRetryNotice(upper);
    save();
    report(upper);
}

std::optional<QCoro::Task<>> DictationStore::retry(const Record& record, const QString& asr, const QString& formatter)
{
    return startRetry(record.id, asr, formatter);
}

bool DictationStore::applyRetriedText(const QString& id, const QString& text, const QString& engine,
                                      const QString& formatter)
{
    const bool found = update(id, [&](Record& record) {
        record.text = text;
        record.asr = engine;
        record.formatter = formatter;
        // An empty result keeps the failure mark, so the record still counts as having no
        // transcript.
        if (!text.isEmpty())
            record.transcriptFailed = false;
    });
    if (!found)
        return false;
    // Reached only for a record that exists; false tells the caller that nothing was changed or
    // written.
    save();
    report(id);
    return true;
}

}  // namespace corvane
