#pragma once

#include <QAbstractButton>
#include <QWidget>

class QScrollBar;

namespace corvane {

// A thin light handle on no track, for the scrolling parts of the dark panel.
void styleThinScrollBar(QScrollBar* bar);

// A button drawn as a capsule: it takes clicks inside the capsule only and keeps its preferred size.
class CapsuleButton : public QAbstractButton {
    Q_OBJECT

public:
    CapsuleButton(const QString& name, QWidget* parent);
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    [[nodiscard]] bool hitButton(const QPoint& position) const override;
};

// The pill's "Hide" / "Open": a chevron and the label on a capsule, faint white while the panel is
// open and the accent colour while it is folded away.
class HideOpenButton final : public CapsuleButton {
    Q_OBJECT

public:
    explicit HideOpenButton(QWidget* parent = nullptr);
    void setExpanded(bool expanded);
    [[nodiscard]] bool isExpanded() const { return m_expanded; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_expanded = true;
};

// The footer's "Start" or "Resume": the waveform and the label on a capsule; green with black
// content when the call is back.
class NoteStartButton final : public CapsuleButton {
    Q_OBJECT

public:
    explicit NoteStartButton(QWidget* parent = nullptr);
    void setGreen(bool green);
    [[nodiscard]] bool isGreen() const { return m_green; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_green = false;
};

// The card an empty tab shows: a symbol and an upper-cased, spaced-out title over a message.
class PlaceholderCard final : public QWidget {
    Q_OBJECT

public:
    explicit PlaceholderCard(const QString& symbol, QWidget* parent = nullptr);
    void setTexts(const QString& title, const QString& message);
    [[nodiscard]] QString heading() const;
    [[nodiscard]] QString message() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class ThemedLabel* m_heading;
    class ThemedLabel* m_message;
};

}  // namespace corvane
