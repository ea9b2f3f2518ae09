#pragma once

#include "recording/RecordingFixture.h"
#include "recording/panels/FloatingPanel.h"
#include "recording/panels/RecordingWindows.h"

#include <QDir>
#include <QPainter>
#include <QTest>
#include <QWindow>

namespace corvane::test {

// A controller over fakes whose windows are the real panels.
class PanelsRig : public ControllerRig {
public:
    PanelsRig()
    {
        windows = std::make_unique<RecordingWindows>(controller(), screen, audio);
        controller().setPanels(windows.get());
    }
    ~PanelsRig()
    {
        settle();
        controller().setPanels(nullptr);
    }

    // Windows of other programs, pickable, one per title.
    void addWindows(const QStringList& titles)
    {
        std::uint32_t id = 100;
        for (const QString& title : titles) {
            screen.windowList.append(
                {id, 4242, 0, 1.0, QRectF(100 + id % 7 * 10, 100, 600, 400), u"Editor"_s, title});
            ++id;
        }
    }

    std::unique_ptr<RecordingWindows> windows;
};

// Through the window, as the pointer does: the window sees a press before its widgets.
inline void clickThroughWindow(QWidget* widget)
{
    const QPoint at = widget->mapTo(widget->window(), widget->rect().center());
    QTest::mouseClick(widget->window()->windowHandle(), Qt::LeftButton, {}, at);
    QCoreApplication::processEvents();
}

// The drawn part of a panel over a desktop-like backdrop (light or dark), at twice the density, saved
// for a person to look at.
inline void saveRender(FloatingPanel& panel, const QString& name)
{
    const QString folder = QStringLiteral(PANELS_RENDER_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QRect drawn = panel.drawnShape().isEmpty() ? panel.rect() : panel.drawnShape().boundingRect();
    const QRect area = drawn.adjusted(-24, -24, 24, 24);
    for (const bool light : {true, false}) {
        QImage image(area.size() * 2, QImage::Format_RGB32);
        image.setDevicePixelRatio(2);
        image.fill(light ? QColor(0xE8, 0xE6, 0xE1) : QColor(0x26, 0x28, 0x2C));
        {
            QPainter painter(&image);
            painter.setPen(QColor(light ? 0xB0B0B0 : 0x50545A));
            for (int x = 0; x < area.width(); x += 20)
                painter.drawLine(x, 0, x, area.height());
        }
        panel.render(&image, QPoint(), QRegion(area), QWidget::DrawChildren);
        const QString path = u"%1/%2-%3.png"_s.arg(folder, name, light ? u"light"_s : u"dark"_s);
        EXPECT_TRUE(image.save(path)) << path.toStdString();
    }
}

}  // namespace corvane::test
