#pragma once

#include "stores/IdeaRecord.h"
#include "stores/TitledRecordStore.h"

namespace corvane {

// The user's ideas, newest first, in "ideas.json": spoken ones with a clip and a generated title,
// written ones typed on the ideas page. Main thread only; the sync engine holds it as the source of
// kind "idea".
class IdeaStore final : public TitledRecordStore<IdeaRecord> {
    Q_OBJECT

public:
    using Record = IdeaRecord;

    static inline const QString placeholderTitle = QStringLiteral("New idea");
    // The system prompt of a title request; the coordinator titles new spoken ideas with it too.
    static const QString titlePrompt;
    // The title of a spoken idea when the model gives none: its first six words.
    [[nodiscard]] static QString fallbackTitle(const QString& text) { return firstWords(text, fallbackWords); }
    static constexpr qsizetype fallbackWords = 6;

    // Creates the folder when needed, loads the list, then imports the old "scratchpad.md" of the
    // application's folder (the parent of directory) once.
    IdeaStore(QString directory, VoiceStoreServices services, std::unique_ptr<ClipPlayer> player = nullptr,
              QObject* parent = nullptr);

    using RecordStore::add;
    // An empty idea titled "New idea" on top of the list, saved and reported; the page opens it.
    Record addWritten();
    // Puts the idea on the clipboard: its text alone while it is untitled, else title, blank line, text.
    void copy(const Record& record);
    [[nodiscard]] static QString clipboardText(const Record& record);

private:
    void migrateScratchpad();
};

}  // namespace corvane
