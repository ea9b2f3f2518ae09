#pragma once

#include "ui/DetailPage.h"
#include "ui/Theme.h"

#include <QDateTime>
#include <QPixmap>
#include <QSet>
#include <QStringList>
#include <QTextEdit>
#include <QWidget>

#include <optional>

class QLabel;

namespace corvane {

class VoiceRecordStore;

namespace page {

// The search text as the record pages match it: surrounding whitespace and newlines removed.
[[nodiscard]] QString trimmedQuery(const QString& search);

// Replaces the clipboard with plain text.
void copyPlainText(const QString& text);

// A row's meta line: the time of day alone, the day being its group's title.
[[nodiscard]] QString timeOfDay(const QDateTime& date);

// A detail's subtitle date: the abbreviated date and the short time.
[[nodiscard]] QString dateAndTime(const QDateTime& date);

// What a row shows in place of the text of a spoken record whose recognition failed, and what its
// detail's subtitle adds.
[[nodiscard]] QString transcriptFailedText();
[[nodiscard]] QString transcriptFailedNote();
// The warning mark beside such a row's text: an orange triangle whose tooltip says what failed.
[[nodiscard]] QWidget* transcriptFailedMark();

// A row's content with, beneath it, why the last retry of the record left its text as it was (the
// store's retryNotice); the line shows only while there is one, and follows the store.
[[nodiscard]] QWidget* withRetryNotice(QWidget* content, VoiceRecordStore& store, const QString& id);

// The id `offset` places from `id` in `ids`; nullopt at either end or when `id` is not there.
[[nodiscard]] std::optional<QString> neighbor(const QStringList& ids, const QString& id, int offset);

// The selected ids that still exist.
[[nodiscard]] QSet<QString> keptSelection(const QSet<QString>& selection, const QStringList& ids);

// Takes a widget off screen at once and deletes it once control is back in the event loop: a row or
// detail may be what is running the action that replaced it (a confirmed delete).
void discard(QWidget* widget);

// Back, and previous and next among `ids` from `id`; both are read when a button is pressed, so the
// steps follow the search as it stands. They must outlive the navigation (members of its detail).
[[nodiscard]] DetailPage::Navigation stepping(std::function<void()> close, const QStringList& ids, const QString& id,
                                              std::function<void(const QString&)> open);

// What a dragged card or row shows under the pointer: the widget drawn on the opaque surface of its
// window, within its rounded shape. Grabbed alone it would be its translucent fill over nothing, a
// pale box whose light text can't be read.
[[nodiscard]] QPixmap dragPreview(QWidget* widget, qreal cornerRadius);

// Enables the detail's previous and next buttons when there is a neighbour to go to.
void updateNeighbours(DetailPage& page, const QStringList& ids, const QString& id);

// The detail's divider and plain text editor: 18 above the line, 16 above the text, the editor
// reaching 5 beyond the column on both sides.
class DetailEditor final : public QWidget {
    Q_OBJECT

public:
    explicit DetailEditor(const QString& text, const QString& placeholder = {}, QWidget* parent = nullptr);

    [[nodiscard]] QTextEdit* editor() const { return m_editor; }
    [[nodiscard]] QLabel* placeholder() const { return m_placeholder; }
    [[nodiscard]] QString text() const;
    // Takes the store's text only when it differs from the editor's, without echoing it back, so an
    // echo of what was typed keeps the cursor and the undo history.
    void setTextFromStore(const QString& text);
    // Leaves out the space and the divider above the text, for a page that draws its own (under tabs).
    void dropDivider();

    static constexpr int fontSize = 14;
    static constexpr qreal lineSpacing = 4;

Q_SIGNALS:
    // Every change the user makes, with the editor's whole text.
    void edited(const QString& text);

protected:
    bool event(QEvent* event) override;

private:
    void applyLook();
    void applyLineSpacing();
    void updatePlaceholder();

    QTextEdit* m_editor;
    QLabel* m_placeholder = nullptr;
};

}  // namespace page
}  // namespace corvane
