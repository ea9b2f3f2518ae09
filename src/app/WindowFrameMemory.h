#pragma once

#include <QObject>
#include <QRect>
#include <QString>

#include <optional>

class QTimer;
class QWidget;

namespace corvane {

class Defaults;

// Keeps the main window where the user left it, across runs: its frame (the corner of its outer frame,
// title strip included where the window manager draws one, as the display server has it, and the size
// inside) and whether it was maximised are saved in the defaults a moment after each move or resize,
// once the window manager is done with it, and at quit, and put back before it first shows. A frame
// that no screen shows any more is not put back. A frame, or the first default size, larger than its
// screen is made to fit it. The frame saved is always the normal one: maximised, the window keeps the
// frame it had before, and is put back there when it leaves the maximised state, since a window
// manager that first showed it maximised knows no other size for it. Main thread only.
class WindowFrameMemory final : public QObject {
    Q_OBJECT

public:
    // Restores the saved frame at once; the window must not be shown yet.
    WindowFrameMemory(QWidget* window, Defaults& defaults);
    ~WindowFrameMemory() override;

    static inline const QString key = QStringLiteral("mainWindowFrame");

    // The saved frame when a screen of `screens` still shows enough of it to grab.
    [[nodiscard]] static std::optional<QRect> placeable(const QRect& frame, const QList<QRect>& screens);
    // A frame larger than the screen's free area `area`, shrunk to it (not below `minimum`) and moved
    // inside it; one that fits is left where it is. A window taller than its screen would hide its top
    // strip, where it is dragged from, or its last rows.
    [[nodiscard]] static QRect fitted(const QRect& frame, const QRect& area, const QSize& minimum);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void save();
    // The window's outer frame corner and the size inside, as they are now.
    [[nodiscard]] QRect frameNow() const;
    void putBackNormalFrame();

    QWidget* m_window;
    Defaults& m_defaults;
    QTimer* m_saveSoon;
    std::optional<QRect> m_normal;  // the outer frame's corner and the size inside
    bool m_keepMaximized = false;    // maximised when the window manager let go of it
};

}  // namespace corvane
