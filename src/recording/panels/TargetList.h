#pragma once

#include "recording/RecordingState.h"
#include "recording/RecordingTarget.h"
#include "ui/Glass.h"

#include <QAbstractButton>
#include <QImage>

#include <functional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace corvane {

class RecordingController;

// One row of the target list: a picture (thumbnail, icon or symbol), a title cut in the middle, a
// subtitle cut at the end and the check mark of the chosen target. The whole row is clickable.
class TargetRow final : public QAbstractButton {
    Q_OBJECT

public:
    struct Content {
        QString title;
        QString subtitle;
        QImage icon;
        QString symbol;
        QImage preview;
        bool hasPreviewSlot = false;
        bool selected = false;
    };

    TargetRow(Content content, std::function<void()> action, QWidget* parent = nullptr);
    void setPreview(const QImage& preview);
    void setSelected(bool selected);
    [[nodiscard]] const Content& content() const { return m_content; }
    [[nodiscard]] bool isHovering() const { return m_hovering; }
    // The texts as drawn at the row's width.
    [[nodiscard]] QString shownTitle() const;
    [[nodiscard]] QString shownSubtitle() const;
    [[nodiscard]] QSize sizeHint() const override;

    static constexpr int listWidth = 440 - 2 * 6;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] QSizeF pictureSize() const;
    [[nodiscard]] qreal textWidth() const;

    Content m_content;
    bool m_hovering = false;
};

// The popover listing the screens or windows of a mode, with "Pick on screen…" first.
class TargetList final : public SmokedGlass {
    Q_OBJECT

public:
    static constexpr int scrollCap = 320;

    TargetList(RecordingController& controller, RecordingMode mode, QWidget* parent = nullptr);

    [[nodiscard]] QString header() const;
    [[nodiscard]] TargetRow* pickRow() const { return m_pick; }
    [[nodiscard]] QList<TargetRow*> rows() const { return m_rows; }
    [[nodiscard]] QScrollArea* scrollArea() const { return m_scroll; }
    [[nodiscard]] QLabel* emptyText() const { return m_empty; }
    [[nodiscard]] QSize sizeHint() const override;

private:
    void rebuild();
    void refreshThumbnails();
    void refreshChecks();

    RecordingController& m_controller;
    RecordingMode m_mode;
    QVBoxLayout* m_column;
    TargetRow* m_pick;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_rowsBox = nullptr;
    QLabel* m_empty = nullptr;
    QList<TargetRow*> m_rows;
    QList<QString> m_rowIDs;
};

}  // namespace corvane
