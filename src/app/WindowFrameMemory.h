#pragma once

#include <QObject>
#include <QRect>
#include <QString>

#include <optional>

class QTimer;
class QWidget;

namespace corvane {

class Defaults;

// Keeps the main window where the user left it, across runs: its frame (the area inside any window
// decoration, which the window manager leaves alone) and whether it was maximised are saved in the
// defaults a moment after each move or resize and when the window is hidden, and put back before it
// first shows. A frame that no screen shows any more is not put back. Main thread only.
class WindowFrameMemory final : public QObject {
    Q_OBJECT

public:
    // Restores the saved frame at once; the window must not be shown yet.
    WindowFrameMemory(QWidget* window, Defaults& defaults);
    ~WindowFrameMemory() override;

    static inline const QString key = QStringLiteral("mainWindowFrame");

    // The saved frame when a screen of `screens` still shows enough of it to grab.
    [[nodiscard]] static std::optional<QRect> placeable(const QRect& frame, const QList<QRect>& screens);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void save(bool hiding);

    QWidget* m_window;
    Defaults& m_defaults;
    QTimer* m_saveSoon;
};

}  // namespace corvane
