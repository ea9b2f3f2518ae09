#pragma once

#include <QWidget>

class QPlainTextEdit;

namespace corvane {

// A multi-line plain text editor in the box of the app's single-line fields: body font, an inset of 6
// on every edge, a fixed height, the raised surface in a rounded rectangle and a thin inside border
// that turns to the accent colour while the editor has the keyboard focus. Tab moves the focus on.
class EditorBox final : public QWidget {
    Q_OBJECT

public:
    // Takes the editor as its child.
    EditorBox(QPlainTextEdit* editor, int height, QWidget* parent = nullptr);
    [[nodiscard]] QPlainTextEdit* editor() const { return m_editor; }

    static constexpr int inset = 6;
    static constexpr qreal cornerRadius = 8;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColours();

    QPlainTextEdit* m_editor;
};

}  // namespace corvane
