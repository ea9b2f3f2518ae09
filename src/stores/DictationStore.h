#pragma once

#include "stores/DictationRecord.h"
#include "stores/RecordStore.h"

namespace corvane {

// Every dictation the user made, newest first, in "dictations.json" with one clip per record.
// The coordinator adds; the dictation page edits, plays, retries and deletes; the sync engine holds
// it as the source of kind "dictation". Main thread only.
class DictationStore final : public RecordStore<DictationRecord> {
    Q_OBJECT

public:
    using Record = DictationRecord;

    // Creates the folder when needed and loads the list file.
    DictationStore(QString directory, VoiceStoreServices services, std::unique_ptr<ClipPlayer> player = nullptr,
                   QObject* parent = nullptr);

    using RecordStore::add;
    // Replaces the text, saves at once and reports, also when the text is unchanged. A text that is
    // not empty ends a failed transcript's mark.
    void edit(const QString& id, const QString& text);
    // Transcribes the clip again with the engine and formatter (their raw values) and replaces the
    // text (nothing is pasted), unless it heard nothing or the text changed while it ran: what the user
    // typed stays, and retryNotice() says why. A text that is not empty ends a failed transcript's
    // mark. nullopt when a retry of the record already runs. The task may be dropped.
    [[nodiscard]] std::optional<QCoro::Task<>> retry(const Record& record, const QString& asr,
                                                     const QString& formatter);

protected:
    bool applyRetriedText(const QString& id, const QString& text, const QString& engine,
                          const QString& formatter) override;
};

}  // namespace corvane
