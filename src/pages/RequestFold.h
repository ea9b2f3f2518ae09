#pragma once

#include "backend/SyncRequestLink.h"
#include "pages/MediaRow.h"
#include "pages/RequestReceived.h"
#include "ui/BasicViews.h"
#include "ui/ListPage.h"
#include "ui/Rows.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWidget>

#include <functional>

class QGraphicsOpacityEffect;
class QPainter;
class QVariantAnimation;
class QVBoxLayout;

namespace corvane {

class MediaLibrary;
class ModalPresenter;

// A small thumbnail of a received item in a fold's header: the library's picture cropped into
// width × 30 on a dark backing 1.5 wider on every side, or a pale placeholder. It asks the library
// for the picture when first drawn.
class StackThumb final : public QWidget {
    Q_OBJECT

public:
    StackThumb(const MediaRecord& record, MediaLibrary& store, int width, QWidget* parent = nullptr);
    [[nodiscard]] const QString& recordID() const { return m_id; }
    [[nodiscard]] bool hasPicture() const;

    static constexpr int height = 30;
    static constexpr qreal backing = 1.5;
    static constexpr qreal cornerRadius = 6;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void draw(QPainter& painter, const QImage& picture) const;

    MediaRecord m_record;
    QString m_id;
    QPointer<MediaLibrary> m_store;
    bool m_asked = false;
    QImage m_drawn;             // what the last paint drew, for the picture it drew
    qint64 m_drawnPicture = 0;  // that picture's cache key
};

// The disclosure chevron, turned a quarter while open.
class FoldChevron final : public QWidget {
    Q_OBJECT

public:
    explicit FoldChevron(QWidget* parent = nullptr);
    void setTurn(qreal turn);  // 0 closed, 1 open
    [[nodiscard]] qreal turn() const { return m_turn; }
    [[nodiscard]] QSize sizeHint() const override { return {14, 14}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_turn = 0;
};

// The header row of a fold: hover and a click anywhere on it.
class RequestFoldHeader final : public ListRow {
    Q_OBJECT

public:
    using ListRow::ListRow;

Q_SIGNALS:
    void hoverChanged(bool hovering);
    void clicked();

protected:
    void hoveringChanged(bool hovering) override { Q_EMIT hoverChanged(hovering); }
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_pressed = false;
};

// Widgets made in order as they come near the view, the first few at once: the page's folds, and
// the rows of an open fold. A page may hold many folds and open many of them at once, so only what
// is seen costs.
class LazyColumn final : public LazyRows {
    Q_OBJECT

public:
    LazyColumn(qsizetype itemCount, qsizetype firstCount, RowBuilder make, int spacing, QWidget* parent = nullptr);
    // The widgets made so far, in order.
    [[nodiscard]] QList<QWidget*> built() const;
    // The items changed: the first `count` of the new ones get the widget `place` gives for each,
    // in order, kept or made; the widgets made before and not given again are the caller's to drop.
    void replaceItems(qsizetype itemCount, qsizetype count, const RowBuilder& place);

protected:
    void buildNext(qsizetype position) override;

private:
    RowBuilder m_make;
    QVBoxLayout* m_layout;
};

// What the page hands a fold, besides the link: its calls back and what each media row needs.
struct RequestFoldCalls {
    std::function<void()> toggleOpen;
    std::function<void(const QString& title)> rename;
    std::function<void()> remove;                                 // after the fold's confirmation
    std::function<RowSelection(const QString& id)> itemSelection;  // each item row's share
    std::function<QString(const MediaLibrary& store)> downloadFolder;
    std::function<void(const MediaRecord& record, const MediaLibrary& store)> uploadVersion;
    std::function<void(const MediaRecord& record, const MediaLibrary& store)> newVersion;
    std::function<MediaRowServices(MediaLibrary& store)> rowServices;
};

// The state of a fold the page works out: its items newest first, how many are new, the seen set,
// whether it is open, the link's own selection and how many of its rows to make when it opens.
struct RequestFoldState {
    QList<ReceivedItem> items;
    int fresh = 0;
    QSet<QString> seen;
    bool isOpen = false;
    RowSelection selection;
    qsizetype firstRows = LazyRows::batch;
};

// One request link on the requests page: a header with the selection box, the chevron, the three
// newest thumbnails, the title with its "new" badge, the subtitle and the copy and menu controls;
// while open, the link's items as media rows. It shows what it is given and calls back; the page
// decides what opening, closing, renaming and deleting do.
class RequestFold final : public QWidget {
    Q_OBJECT

public:
    RequestFold(SyncRequestLink link, QUrl url, Clock& clock, RequestFoldCalls calls, QWidget* parent = nullptr);

    // Rebuilds only what changed.
    void setState(RequestFoldState state);
    [[nodiscard]] const SyncRequestLink& link() const { return m_link; }
    [[nodiscard]] const RequestFoldState& state() const { return m_state; }

    [[nodiscard]] static QString subtitle(const SyncRequestLink& link, qsizetype count);
    [[nodiscard]] static std::optional<QString> badge(int fresh);
    [[nodiscard]] QString title() const;
    [[nodiscard]] DeleteAction deleteAction() const;

    [[nodiscard]] RequestFoldHeader* header() const { return m_header; }
    [[nodiscard]] RowText* text() const { return m_text; }
    [[nodiscard]] SelectionBox* box() const { return m_box; }
    [[nodiscard]] FoldChevron* chevron() const { return m_chevron; }
    [[nodiscard]] RowIconButton* copyButton() const { return m_copy; }
    [[nodiscard]] RowMenu* menu() const { return m_menu; }
    [[nodiscard]] QWidget* actions() const { return m_actions; }
    [[nodiscard]] QWidget* openContent() const { return m_content; }
    // The open fold's rows, made so far; null while closed or empty.
    [[nodiscard]] LazyColumn* itemRows() const { return m_rows; }
    // The header's thumbnails left to right.
    [[nodiscard]] QList<StackThumb*> thumbs() const;
    [[nodiscard]] QList<MediaRow*> rows() const;
    [[nodiscard]] MediaRow* row(const QString& id) const;
    [[nodiscard]] bool copied() const { return m_copyLink->state() == LinkState::Copied; }
    [[nodiscard]] bool isRenaming() const;

    void copy();
    void requestRename();
    void requestDelete();
    // Gives the open rows their selection again.
    void refreshItemSelection();

    static constexpr int headerSpacing = 14;
    static constexpr int openIndent = 28;
    static constexpr int thumbWidth = 44;
    static constexpr int stackWidth = 88;
    static constexpr int stackGap = 4;
    static constexpr std::chrono::milliseconds toggleDuration{180};
    static constexpr qreal renameWidth = 400;

private:
    void rebuildStack();
    void rebuildText();
    void rebuildContent();
    // Shows the content kept since the fold closed, for the items as they are now.
    void reopenContent();
    // Brings the rows of an open fold to its items in place; false when its content must be made again.
    bool updateRows();
    [[nodiscard]] MediaRow* makeRow(const ReceivedItem& item);
    void applyVisibility();
    void animateOpen(bool open);
    void headerClicked();
    void fillMenu(QMenu& menu);

    SyncRequestLink m_link;
    QUrl m_url;
    CopyLinkControl* m_copyLink;
    RequestFoldCalls m_calls;
    RequestFoldState m_state;
    bool m_stateSet = false;
    bool m_hovering = false;
    QVBoxLayout* m_layout;
    RequestFoldHeader* m_header;
    SelectionBox* m_box;
    FoldChevron* m_chevron;
    QWidget* m_stack;
    QWidget* m_textSlot;
    RowText* m_text = nullptr;
    QWidget* m_actions;
    RowIconButton* m_copy = nullptr;
    RowMenu* m_menu;
    QWidget* m_content = nullptr;
    LazyColumn* m_rows = nullptr;
    QHash<QString, MediaRow*> m_spareRows;  // the last rows, while the open fold's rows are made again
    bool m_rebinding = false;               // spares are shown again as rows made now would be
    QWidget* m_keptContent = nullptr;       // hidden while the fold is closed
    LazyColumn* m_keptRows = nullptr;
    QGraphicsOpacityEffect* m_contentOpacity = nullptr;
    QVariantAnimation* m_animation = nullptr;
    ModalPresenter* m_rename = nullptr;
};

}  // namespace corvane
