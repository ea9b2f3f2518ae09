#pragma once

#include <QLineEdit>
#include <QPointer>

class QVariantAnimation;

namespace corvane {

// The single-line text field of forms and modals: a rounded box whose border turns to the accent
// colour while it has the keyboard focus.
class CorvaneField : public QLineEdit {
    Q_OBJECT

public:
    explicit CorvaneField(QWidget* parent = nullptr, bool autofocus = false);

    [[nodiscard]] bool autofocus() const { return m_autofocus; }
    // 0 unfocused, 1 focused; in between while the change animates.
    [[nodiscard]] qreal focusProgress() const { return m_focusProgress; }

    static constexpr qreal horizontalPadding = 10;
    static constexpr int fieldHeight = 32;
    static constexpr qreal cornerRadius = 8;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void animateFocus(qreal target);
    void applyColours();

    bool m_autofocus = false;
    bool m_autofocusDone = false;
    qreal m_focusProgress = 0;
    QPointer<QVariantAnimation> m_animation;
};

}  // namespace corvane
