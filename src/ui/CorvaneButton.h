#pragma once

#include <QAbstractButton>
#include <QColor>

namespace corvane {

// How a text push button of the pages, modals and floating cards looks: a capsule whose fill
// reacts to hovering and whose whole body dims while pressed or disabled.
struct CorvaneButtonStyle {
    enum class Kind { Primary, Destructive, Secondary, Outline, Ghost };
    enum class Size { Regular, Small, Icon };

    Kind kind = Kind::Primary;
    Size size = Size::Regular;

    // "Hot" is hovered while enabled; a disabled button never shows its hover fill.
    [[nodiscard]] QColor fill(bool hot, const QColor& accent) const;
    [[nodiscard]] QColor foreground() const;
    [[nodiscard]] static qreal opacity(bool enabled, bool pressed);
    [[nodiscard]] qreal horizontalPadding() const;
    [[nodiscard]] int height() const;
    [[nodiscard]] int fontSize() const;
    [[nodiscard]] bool hasRing() const { return kind == Kind::Outline; }

    static constexpr qreal labelSpacing = 6;
    static constexpr qreal iconSize = 11;
};

class CorvaneButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit CorvaneButton(const QString& title, CorvaneButtonStyle style = {}, QWidget* parent = nullptr);

    [[nodiscard]] CorvaneButtonStyle style() const { return m_style; }
    void setStyle(CorvaneButtonStyle style);
    // A symbol name drawn before the title (or alone, for the icon size).
    void setSymbol(const QString& symbol);
    [[nodiscard]] QString symbol() const { return m_symbol; }
    [[nodiscard]] bool isHovering() const { return m_hovering; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& position) const override;

private:
    [[nodiscard]] QFont labelFont() const;

    CorvaneButtonStyle m_style;
    QString m_symbol;
    bool m_hovering = false;
};

}  // namespace corvane
