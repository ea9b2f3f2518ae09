/*
 * Declares a fixed 16 by 16 spinner that manages its own animation timer.
 */
#pragma once

#include <QWidget>

namespace corvane {

// A small indeterminate progress ring.
class BusySpinner final : public QWidget {
    Q_OBJECT

public:
    explicit BusySpinner(const QString& help, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // Zero while no timer runs; showEvent and hideEvent rely on this.
    int m_timer = 0;
    // Stays within 0 to 7 and survives hiding.
    int m_step = 0;
};

}  // namespace corvane
