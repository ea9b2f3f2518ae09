#pragma once

#include "recording/RecordingState.h"

#include <QAbstractButton>
#include <QColor>

#include <functional>

namespace corvane {

// The two colours of the recording panels.
namespace BarStyle {
inline const QColor border{44, 44, 44};
inline const QColor recording{255, 69, 58};
}  // namespace BarStyle

// What a button of the recording panels shares: a plain face over its whole frame (its hit area),
// a hover state, a help text shown verbatim and its action run once per click.
class BarButton : public QAbstractButton {
    Q_OBJECT

public:
    BarButton(QSize size, std::function<void()> action, QWidget* parent = nullptr);
    [[nodiscard]] bool isHovering() const { return m_hovering; }
    [[nodiscard]] QSize sizeHint() const override { return m_size; }
    void setHelp(const QString& help);

protected:
    bool event(QEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& position) const override { return rect().contains(position); }

    QSize m_size;

private:
    bool m_hovering = false;
};

// A round symbol button (close, options).
class BarIconButton final : public BarButton {
    Q_OBJECT

public:
    BarIconButton(const QString& symbol, const QString& help, std::function<void()> action, QWidget* parent = nullptr);
    [[nodiscard]] QColor fill() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
};

// One recording mode: its symbol over its label.
class BarModeButton final : public BarButton {
    Q_OBJECT

public:
    BarModeButton(RecordingMode mode, std::function<void()> action, QWidget* parent = nullptr);
    void setSelected(bool selected);
    [[nodiscard]] bool isSelected() const { return m_selected; }
    [[nodiscard]] RecordingMode mode() const { return m_mode; }
    // None when nothing is drawn behind the content.
    [[nodiscard]] std::optional<QColor> fill() const;
    [[nodiscard]] QColor contentColour() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RecordingMode m_mode;
    bool m_selected = false;
};

// An on/off symbol switch.
class BarToggle final : public BarButton {
    Q_OBJECT

public:
    BarToggle(std::function<void()> action, QWidget* parent = nullptr);
    void setState(const QString& symbol, bool on, const QString& help);
    [[nodiscard]] bool isOn() const { return m_on; }
    [[nodiscard]] const QString& symbol() const { return m_symbol; }
    [[nodiscard]] std::optional<QColor> fill() const;
    [[nodiscard]] QColor contentColour() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    bool m_on = false;
};

// The chevron that opens a device menu: the menu, not the chevron, acts.
class BarChevron final : public BarButton {
    Q_OBJECT

public:
    explicit BarChevron(std::function<void()> open, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A capsule text button, 26 high, as wide as its title.
class ConfirmButton final : public BarButton {
    Q_OBJECT

public:
    ConfirmButton(const QString& title, bool destructive, std::function<void()> action, QWidget* parent = nullptr);
    [[nodiscard]] QColor fill() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_destructive;
};

// The toolbar's thin separator: 1 × 20, white 16 %, 2 of space either side.
class BarDivider final : public QWidget {
    Q_OBJECT

public:
    explicit BarDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace corvane
