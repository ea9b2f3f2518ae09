#pragma once

#include "library/MediaRecord.h"
#include "pages/CopyLinkControl.h"
#include "ui/ContentSearch.h"
#include "ui/Rows.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QMenu;
class QVBoxLayout;

namespace corvane {

class Clock;
class ItemRow;
class MediaLibrary;
class RowIconButton;
class RowText;

// What a list gives all its media rows alike.
struct MediaRowServices {
    Clock& clock;  // times the link-copied feedback
    // Whether the account refused a file of the record as too large.
    std::function<bool(const QString& id)> isTooLarge;
    // Presents the edit sheet of a record, from a view that outlives the row: a row may be rebuilt
    // while its sheet is open.
    std::function<void(const QString& id)> edit;
};

// What a list gives one media row.
struct MediaRowSetup {
    QString downloadFolder;  // where "Download" puts a copy
    std::function<void()> uploadVersion;
    std::function<void()> newVersion;
    std::optional<RowSelection> selection;  // none: the row cannot be selected
    bool showsDay = false;                  // the time line names the day too
    bool isNew = false;                     // the badge "New"
    std::optional<SearchHit> hit;           // where the list's search found the record
    SearchQuery query;                      // the list's search, trimmed, to highlight the hit
};

// The thumbnail box of a media row: the record's picture filling 96 by 54, or the symbol of its kind.
// It asks the library for the picture when it is painted without one, so only rows on screen read
// pictures, and a picture dropped for room comes back when its row shows again.
class MediaThumbnail final : public QWidget {
    Q_OBJECT

public:
    MediaThumbnail(const MediaRecord& record, MediaLibrary& store, QWidget* parent = nullptr);
    // The placeholder symbol: "waveform" for a voice-only recording, "play.rectangle" for another
    // recording, "photo" for a screenshot.
    [[nodiscard]] QString placeholderSymbol() const;
    // The library's picture changed or went: ask again when next shown.
    void pictureChanged();
    // Shows another record's picture (a row reused for it).
    void setRecord(const MediaRecord& record);
    [[nodiscard]] const MediaRecord& record() const { return m_record; }

    static constexpr int boxWidth = 96;
    static constexpr int boxHeight = 54;
    static constexpr qreal cornerRadius = 6;
    static constexpr qreal symbolSize = 16;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The picture fitted to the box at the screen's pixel ratio.
    [[nodiscard]] QPixmap fitted(const QImage& image) const;

    MediaRecord m_record;
    MediaLibrary& m_store;
    bool m_asked = false;
};

// One screenshot or recording in a list: thumbnail, name, description or search hit, time, a status
// while it is prepared, transcribed or summarised or when that failed, a copy-link button and the menu
// of the item's actions. A click opens the share page in the browser, at the hit's second when the
// search found a timed line. Its link is copied as everywhere else (CopyLinkControl). Main thread only;
// the copy's await and the feedback do nothing once the row is gone.
class MediaRow final : public QWidget {
    Q_OBJECT

public:
    MediaRow(const MediaRecord& record, MediaLibrary& store, MediaRowServices services, MediaRowSetup setup,
             QWidget* parent = nullptr);

    [[nodiscard]] const MediaRecord& record() const { return m_record; }
    [[nodiscard]] ItemRow* itemRow() const { return m_row; }
    [[nodiscard]] RowText* text() const { return m_text; }
    [[nodiscard]] MediaThumbnail* thumbnail() const { return m_thumbnail; }
    [[nodiscard]] RowIconButton* linkButton() const { return m_link; }
    // The status shown now: a progress ring or a warning symbol, each with its text as tooltip; null
    // when there is none.
    [[nodiscard]] QWidget* statusView() const { return m_status; }
    [[nodiscard]] LinkState linkState() const { return m_copyLink->state(); }
    [[nodiscard]] bool linkCopied() const { return linkState() == LinkState::Copied; }
    // The words beside the link button while the link is made or after it was not copied; null otherwise.
    [[nodiscard]] LinkNote* linkNote() const { return m_copyLink->note(); }

    // "Preparing…", "Transcribing…", "Summarizing…": the first that applies.
    [[nodiscard]] std::optional<QString> busy() const;
    // Too large, then the transcript, then the summary: the first that applies.
    [[nodiscard]] std::optional<QString> failure() const;
    // The time line: the time of day, after the day's title when the row shows the day.
    [[nodiscard]] QString subtitle() const;

    // Shows another record (or the same one for another search) in place, as a row made for it
    // would; false when the row rests and has to be made anew.
    bool bind(const MediaRecord& record, MediaRowSetup setup);
    // The menu as it opens now.
    void fillMenu(QMenu& menu);
    void setSelection(std::optional<RowSelection> selection);
    // The hit of another search, in place; false when the row has to be made again.
    bool setHit(std::optional<SearchHit> hit, const SearchQuery& query);
    // Follows the library's progress and failure sets.
    void refreshStatus();
    // Far from the view a row rests: its widgets go and it keeps only its height and what it shows,
    // so a long list scrolled through holds no more than a light box per record. Waking makes the
    // widgets again, as they were. The parts above are null while it rests.
    void rest();
    void wake();
    [[nodiscard]] bool isResting() const;
    // The link is put on the clipboard (see CopyLink); nothing while one is being made.
    QCoro::Task<> copyLink();
    // The share page in the browser, at the hit's whole second when it has one.
    void open();

    static constexpr int contentSpacing = 12;

private:
    void buildContent();
    void fillVersions(QMenu& menu) const;
    [[nodiscard]] DeleteAction deleteAction() const;
    // The second line: the description, else for a received item who sent it.
    [[nodiscard]] std::optional<QString> preview() const;

    MediaRecord m_record;
    MediaLibrary& m_store;  // outlives its lists and their rows
    MediaRowServices m_services;
    MediaRowSetup m_setup;
    CopyLinkControl* m_copyLink;
    QVBoxLayout* m_frame;
    ItemRow* m_row = nullptr;
    RowText* m_text = nullptr;
    MediaThumbnail* m_thumbnail = nullptr;
    RowIconButton* m_link = nullptr;
    QWidget* m_statusSlot = nullptr;
    QWidget* m_status = nullptr;
    QString m_statusText;
};

}  // namespace corvane
