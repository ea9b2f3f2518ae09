#pragma once

#include "ui/Glass.h"

#include <QAbstractButton>
#include <functional>
#include <optional>

class QHBoxLayout;

namespace corvane {

// The dark glass capsule of the floating panels: a row of controls, 8 apart, 6 in from the glass.
class GlassPill : public SmokedGlass {
    Q_OBJECT

public:
    explicit GlassPill(QWidget* parent = nullptr);
    [[nodiscard]] QHBoxLayout* row() const { return m_row; }

    static constexpr qreal cornerRadius = 22;

private:
    QHBoxLayout* m_row;
};

// The application's mark: the bolt in the accent colour on a faint white circle.
class PillLogo : public QWidget {
    Q_OBJECT

public:
    explicit PillLogo(QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

class PillDivider : public QWidget {
    Q_OBJECT

public:
    explicit PillDivider(QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override { return {1, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A round white-on-dark symbol button; the circle is its hit area.
class PillIconButton : public QAbstractButton {
    Q_OBJECT

public:
    PillIconButton(const QString& symbol, const QString& help, std::optional<QColor> tint = std::nullopt,
                   QWidget* parent = nullptr);
    void setSymbol(const QString& symbol);
    [[nodiscard]] QString symbol() const { return m_symbol; }
    [[nodiscard]] std::optional<QColor> tint() const { return m_tint; }
    [[nodiscard]] QColor circleFill() const;
    [[nodiscard]] QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& position) const override;

private:
    QString m_symbol;
    std::optional<QColor> m_tint;
};

// The four standard controls of a running recording, added to an enclosing row (normally a
// GlassPill's) rather than kept in a container of their own.
class PillControls : public QObject {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> stop;
        std::function<void()> togglePause;
        std::function<void()> restart;
        std::function<void()> remove;  // the delete control
    };

    // The buttons become children of `owner` and are appended to `row`.
    PillControls(QWidget* owner, QHBoxLayout* row, bool paused, const QString& noun, Actions actions);

    void setPaused(bool paused);
    [[nodiscard]] bool isPaused() const { return m_paused; }
    [[nodiscard]] QList<PillIconButton*> buttons() const { return {m_stop, m_pause, m_restart, m_delete}; }

private:
    void applyPaused();

    bool m_paused;
    QString m_noun;
    PillIconButton* m_stop;
    PillIconButton* m_pause;
    PillIconButton* m_restart;
    PillIconButton* m_delete;
};

// An elapsed time on the pill: white when live, dimmed when not. It does not refresh itself.
class PillTimer : public QWidget {
    Q_OBJECT

public:
    explicit PillTimer(double seconds = 0, bool live = true, QWidget* parent = nullptr);

    // The clock text: "m:ss" below an hour, "h:mm:ss" from an hour on; negatives and values that
    // are not finite give "0:00".
    [[nodiscard]] static QString format(double seconds);

    void setSeconds(double seconds);
    void setLive(bool live);
    [[nodiscard]] double seconds() const { return m_seconds; }
    [[nodiscard]] bool isLive() const { return m_live; }
    [[nodiscard]] QString text() const { return format(m_seconds); }
    [[nodiscard]] QColor textColour() const;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] qreal digitCell() const;
    [[nodiscard]] qreal textWidth(const QString& text) const;

    double m_seconds;
    bool m_live;
};

}  // namespace corvane
