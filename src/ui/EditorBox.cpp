/*
 * Frames a multi-line text editor in a painted box. The constructor takes away the editor's own
 * frame, margin and background, so the rounded surface from paintEvent shows behind the text.
 * Focus changes reach the box through an event filter and cause a repaint, while applyColours
 * refreshes the editor's palette at construction, on show and on an appearance change.
 */
#include "ui/EditorBox.h"

#include "ui/Appearance.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace corvane {

EditorBox::EditorBox(QPlainTextEdit* editor, int height, QWidget* parent) : QWidget(parent), m_editor(editor)
{
    setFixedHeight(height);
    auto* inside = new QVBoxLayout(this);
    inside->setContentsMargins(inset, inset, inset, inset);
    inside->addWidget(editor);
    editor->setFrameShape(QFrame::NoFrame);
    editor->setFont(Theme::Fonts::body());
    editor->viewport()->setAutoFillBackground(false);
    editor->setTabChangesFocus(true);
    // The document's own margin would otherwise add to the layout's inset of 6.
    editor->document()->setDocumentMargin(0);
    editor->installEventFilter(this);
    applyColours();
}

bool EditorBox::event(QEvent* event)
{
    if (isAppearanceChange(event) || event->type() == QEvent::Show)
        applyColours();
    return QWidget::event(event);
}

// The box paints the border but the focus events go to the editor, hence the filter. They are
// passed on, not consumed, so the editor still handles them.
bool EditorBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_editor && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void EditorBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Appearance appearance = appearanceOf(this);
    const QRectF box = rect();
    QPainterPath shape;
    shape.addRoundedRect(box, cornerRadius, cornerRadius);
    painter.fillPath(shape, Theme::Colors::surfaceRaised.resolve(appearance));
    // Stroked on the inside, as the single-line fields are.
    const bool focused = m_editor->hasFocus();
    const qreal width = focused ? 1.5 : 1.0;
    // The path runs along the middle of the stroke: at width 1.5 it lies 0.75 inside with radius
    // 7.25, so the line's outer side meets the box's edge.
    const qreal half = width / 2;
    QPainterPath edge;
    edge.addRoundedRect(box.adjusted(half, half, -half, -half), cornerRadius - half, cornerRadius - half);
    painter.setPen(QPen(focused ? Theme::Colors::accent.resolve(appearance) : Theme::Colors::border.resolve(appearance),
                        width));
    painter.drawPath(edge);
}

void EditorBox::applyColours()
{
    QPalette colours = m_editor->palette();
    colours.setColor(QPalette::Text, Theme::Colors::textPrimary.resolve(this));
    colours.setColor(QPalette::Base, Qt::transparent);
    QColor placeholder = Theme::Colors::textTertiary.resolve(this);
    colours.setColor(QPalette::PlaceholderText, placeholder);
    colours.setColor(QPalette::Highlight, Theme::Colors::accent.resolve(this));
    colours.setColor(QPalette::HighlightedText, Qt::white);
    m_editor->setPalette(colours);
}

}  // namespace corvane
