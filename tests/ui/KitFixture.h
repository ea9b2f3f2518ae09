#pragma once

#include "ui/Appearance.h"
#include "ui/Motion.h"

#include <QColor>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace corvane::test {

// A top-level widget filled with one solid colour, so sampled pixels are the kit's fills composed
// over a known background.
class Backdrop : public QWidget {
public:
    Backdrop(Appearance appearance, QColor fill) : m_fill(fill)
    {
        setAppearance(this, appearance);
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(16, 16, 16, 16);
        m_layout->setSpacing(12);
    }
    QVBoxLayout* column() const { return m_layout; }

    // The backdrop and everything on it, as drawn.
    QImage render()
    {
        adjustSize();
        ensurePolished();
        return grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), m_fill);
    }

private:
    QColor m_fill;
    QVBoxLayout* m_layout;
};

// The colour `colour` (with its alpha, times `opacity`) composed over an opaque background.
inline QColor over(const QColor& colour, const QColor& background, qreal opacity = 1.0)
{
    const qreal a = colour.alphaF() * opacity;
    return QColor::fromRgbF(float(colour.redF() * a + background.redF() * (1 - a)),
                            float(colour.greenF() * a + background.greenF() * (1 - a)),
                            float(colour.blueF() * a + background.blueF() * (1 - a)));
}

inline ::testing::AssertionResult near(const QColor& actual, const QColor& expected, int tolerance = 3)
{
    if (std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.name().toStdString() << " is not near "
                                         << expected.name().toStdString();
}

// The pointer entering the widget, as far as the widget's hover state is concerned.
inline void hover(QWidget* widget)
{
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QCoreApplication::sendEvent(widget, &enter);
}

// Animations off: every state change shows at once.
class KitTest : public ::testing::Test {
protected:
    void SetUp() override { Motion::setEnabled(false); }
    void TearDown() override { Motion::setEnabled(true); }
};

}  // namespace corvane::test
