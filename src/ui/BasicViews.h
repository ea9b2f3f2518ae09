#pragma once

#include "ui/PointerHover.h"
#include "ui/Theme.h"

#include <QFrame>
#include <QLabel>
#include <QWidget>

#include <memory>

class QHBoxLayout;
class QLayout;
class QLineEdit;
class QPainter;
class QVBoxLayout;

namespace corvane {

// A label of record or page text in a theme colour. Always plain text: titles and transcripts come
// from records and other people and are never interpreted as markup.
class ThemedLabel : public QLabel {
    Q_OBJECT

public:
    ThemedLabel(const QString& text, const QFont& font, const AdaptiveColor& colour, QWidget* parent = nullptr);

    // A one-line label narrower than its text shows it cut with an ellipsis, not clipped mid-letter.
    // text() keeps the whole text.
    void setElideMode(Qt::TextElideMode mode);
    // The text as drawn at the label's current width.
    [[nodiscard]] QString shownText() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColour();
    AdaptiveColor m_colour;
    Qt::TextElideMode m_elide = Qt::ElideNone;
};

// A symbol drawn in a fixed box, in a theme colour or a fixed colour.
class SymbolView : public QWidget {
    Q_OBJECT

public:
    SymbolView(const QString& symbol, qreal pointSize, QFont::Weight weight, const AdaptiveColor& colour,
               QWidget* parent = nullptr);
    void setSymbol(const QString& symbol);
    [[nodiscard]] QString symbol() const { return m_symbol; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    qreal m_pointSize;
    QFont::Weight m_weight;
    AdaptiveColor m_colour;
};

// The 1-pixel line just inside a rounded box's edge, as a ring between the box and the box drawn a
// pixel smaller: the raster engine fills that ring several times faster than it strokes the line.
void paintInnerEdge(QPainter& painter, const QRectF& box, qreal cornerRadius, const QColor& colour);

// A rounded container on the raised surface with a thin border; it adds no padding of its own.
class Card : public QFrame {
    Q_OBJECT

public:
    explicit Card(QWidget* parent = nullptr);
    // The content is laid out top to bottom, each item at the leading edge.
    [[nodiscard]] QVBoxLayout* contentLayout() const { return m_layout; }

    static constexpr qreal cornerRadius = 16;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_layout;
};

class PageTitle : public ThemedLabel {
    Q_OBJECT
public:
    explicit PageTitle(const QString& text, QWidget* parent = nullptr);
};

// The text in capitals, spaced out a little.
class SectionLabel : public ThemedLabel {
    Q_OBJECT
public:
    explicit SectionLabel(const QString& text, QWidget* parent = nullptr);
};

class FieldLabel : public ThemedLabel {
    Q_OBJECT
public:
    explicit FieldLabel(const QString& text, QWidget* parent = nullptr);
};

// The placeholder of an empty page: symbol, title and a centred message at most 320 wide.
class EmptyState : public QWidget {
    Q_OBJECT

public:
    EmptyState(const QString& symbol, const QString& title, const QString& message, QWidget* parent = nullptr);

    static constexpr int minimumHeight = 200;
    static constexpr int messageMaximumWidth = 320;
};

// The compact search field of page headers: a magnifier and a plain text field 180 wide.
class SearchField : public QWidget {
    Q_OBJECT

public:
    SearchField(const QString& prompt, QWidget* parent = nullptr);
    [[nodiscard]] QLineEdit* lineEdit() const { return m_edit; }
    [[nodiscard]] QString text() const;
    void setText(const QString& text);

    static constexpr int fieldWidth = 180;

Q_SIGNALS:
    void textChanged(const QString& text);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColours();
    QLineEdit* m_edit;
};

// Stands in for the heads-up-display blur material: X11 has no behind-window blur, so it paints the
// material's dark as an opaque fill, dark whatever the appearance. Translucent, it would let what lies
// behind show through unblurred (page text through a modal card, other windows through a panel).
class BlurBackground : public QWidget {
    Q_OBJECT

public:
    explicit BlurBackground(QWidget* parent = nullptr);
    [[nodiscard]] static QColor fill();

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The margins every list and detail page gives its scrolling content, set on the content's layout.
void applyPagePadding(QLayout* content);

// The background of a list row: selection tint, else the hover tint, else nothing.
[[nodiscard]] QColor listRowFill(bool selected, bool hovering, Appearance appearance);

// A list row container: padded by 12, hit-testable everywhere, its background from listRowFill. Its
// hover follows the pointer.
class ListRow : public QWidget {
    Q_OBJECT

public:
    explicit ListRow(QWidget* parent = nullptr);
    ~ListRow() override;
    [[nodiscard]] QHBoxLayout* contentLayout() const { return m_layout; }
    void setSelected(bool selected);
    // As the pointer entering (true) or leaving would.
    void setHovering(bool hovering);
    [[nodiscard]] bool isSelected() const { return m_selected; }
    [[nodiscard]] bool isHovering() const;

    static constexpr int padding = 12;
    static constexpr qreal cornerRadius = 12;

protected:
    void paintEvent(QPaintEvent* event) override;
    // After the hover changed, the background already asked for.
    virtual void hoveringChanged(bool hovering) { Q_UNUSED(hovering) }

private:
    QHBoxLayout* m_layout;
    bool m_selected = false;
    std::unique_ptr<PointerHover> m_hover;
};

}  // namespace corvane
