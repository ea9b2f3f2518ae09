#pragma once

#include <QAbstractButton>
#include <QWidget>

class QMenu;

namespace corvane {

class GlassPill;
class NotetakerController;
class PillIconButton;

// The prompt's call and its status: the detected call's service and application (or "Meeting
// detected") on one line cut at its tail, and a green dot with "Meeting detected" or "Now". Names
// come from window titles and hosts, so they are drawn as plain text.
class PromptCaption final : public QWidget {
    Q_OBJECT

public:
    explicit PromptCaption(QWidget* parent = nullptr);
    void setTexts(const QString& title, const QString& status);
    [[nodiscard]] const QString& title() const { return m_title; }
    [[nodiscard]] const QString& status() const { return m_status; }
    // The title as drawn at the present width.
    [[nodiscard]] QString shownTitle() const;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
    QString m_status;
};

// "Start Notetaker" on an accent capsule, the capsule being its hit area.
class PromptStartButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit PromptStartButton(QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& position) const override;
};

// The round "More options" button; its menu pops up on a click.
class PromptOptionsButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit PromptOptionsButton(QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& position) const override;
};

// The content of the meeting prompt: the application's mark, the call, "Start Notetaker", the options
// menu (snooze, settings) and dismiss, on a glass pill 8 inside the window. Always dark. Every button
// calls the controller; the texts follow its detected call.
class MeetingPromptView final : public QWidget {
    Q_OBJECT

public:
    explicit MeetingPromptView(NotetakerController& controller, QWidget* parent = nullptr);

    [[nodiscard]] GlassPill* pill() const { return m_pill; }
    [[nodiscard]] PromptCaption* caption() const { return m_caption; }
    [[nodiscard]] PromptStartButton* startButton() const { return m_start; }
    [[nodiscard]] PromptOptionsButton* optionsButton() const { return m_options; }
    [[nodiscard]] PillIconButton* dismissButton() const { return m_dismiss; }
    [[nodiscard]] QMenu* optionsMenu() const { return m_menu; }
    // The glass's outline in this view's coordinates.
    [[nodiscard]] QRectF glassRect() const;

    static constexpr int inset = 8;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void showOptions();

    NotetakerController& m_controller;
    GlassPill* m_pill;
    PromptCaption* m_caption;
    PromptStartButton* m_start;
    PromptOptionsButton* m_options;
    PillIconButton* m_dismiss;
    QMenu* m_menu;
};

}  // namespace corvane
