#pragma once

#include <QStringList>
#include <QWidget>

namespace corvane {

// A row of key caps, one per label, in one of two styles: following the theme on a surface, or
// white on the dark glass of floating panels and demo vignettes.
class ShortcutKeys : public QWidget {
    Q_OBJECT

public:
    enum class Style { OnDark, OnSurface };

    ShortcutKeys(const QStringList& labels, Style style, QWidget* parent = nullptr);

    void setLabels(const QStringList& labels);
    [[nodiscard]] QStringList labels() const { return m_labels; }
    [[nodiscard]] Style style() const { return m_style; }
    // Where each cap is drawn, in label order.
    [[nodiscard]] QList<QRectF> capRects() const;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

    struct Colours {
        QColor label;
        QColor fill;
        QColor stroke;
    };
    [[nodiscard]] Colours colours() const;

    static constexpr qreal spacing = 4;
    static constexpr qreal horizontalPadding = 7;
    static constexpr qreal verticalPadding = 2;
    static constexpr qreal cornerRadius = 5;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList m_labels;
    Style m_style;
};

}  // namespace corvane
