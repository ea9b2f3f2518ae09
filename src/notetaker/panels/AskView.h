#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace corvane {

class BusySpinner;
class LiveNoteControl;
class ThemedLabel;

// The round accent button that sends the question.
class AskSendButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit AskSendButton(QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& position) const override;
};

// The questions asked during the call: the conversation, three ready-made questions and a field.
// Everything it shows lives in the controller; every question goes through ask(), which ignores
// blank ones and any made while an answer is pending.
class AskView final : public QWidget {
    Q_OBJECT

public:
    struct QuickPrompt {
        QString symbol;
        QString title;
        QString prompt;
    };
    [[nodiscard]] static const QList<QuickPrompt>& quickPrompts();

    explicit AskView(LiveNoteControl& control, QWidget* parent = nullptr);

    [[nodiscard]] QScrollArea* conversation() const { return m_scroll; }
    [[nodiscard]] QLineEdit* field() const { return m_field; }
    [[nodiscard]] AskSendButton* sendButton() const { return m_send; }
    [[nodiscard]] QList<QAbstractButton*> quickPromptButtons() const { return m_quick; }
    [[nodiscard]] QList<QWidget*> bubbles() const { return m_bubbles; }
    [[nodiscard]] ThemedLabel* intro() const { return m_intro; }
    [[nodiscard]] BusySpinner* spinner() const { return m_spinner; }

private:
    void refreshMessages();
    void refreshBusy();
    void scrollToLast();

    QPointer<LiveNoteControl> m_control;
    QScrollArea* m_scroll;
    QVBoxLayout* m_column;
    ThemedLabel* m_intro;
    BusySpinner* m_spinner;
    QList<QWidget*> m_bubbles;
    QList<QAbstractButton*> m_quick;
    QWidget* m_inputRow;
    QLineEdit* m_field;
    AskSendButton* m_send;
};

}  // namespace corvane
