/*
 * Replaces the system's window frame with one drawn and handled by the application.
 * WindowChrome::apply makes a window dark, translucent and frameless; TitleBarArea turns presses
 * into moves and double-click actions, WindowButtons offers close, minimize and zoom, and
 * ResizeGrips lays thin handles along the borders. The title bar and the buttons work through
 * WindowActions, either passed in or a TopLevelWindowActions of their own. Moving and resizing are
 * handed to the window system through the native window handle.
 */
#include "app/WindowChrome.h"

#include "platform/TitleBarPreference.h"
#include "ui/Appearance.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <QGuiApplication>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// Set as a dynamic property on the window itself, so the mark goes away with the window and no
// list has to be kept.
const char* const toolbarProperty = "corvaneToolbarInstalled";

}  // namespace

void TopLevelWindowActions::minimize()
{
    m_widget->window()->showMinimized();
}

void TopLevelWindowActions::toggleMaximized()
{
    QWidget* window = m_widget->window();
    if (window->isMaximized())
        window->showNormal();
    else
        window->showMaximized();
}

void TopLevelWindowActions::startMove()
{
    // There is no handle until the native window has been created; a call before that does
    // nothing.
    if (QWindow* handle = m_widget->window()->windowHandle())
        handle->startSystemMove();
}

// An unset action equals neither string, so it falls through to Zoom, as does any text other than
// "minimize" and "none".
TitleBarDoubleClick titleBarDoubleClick(const std::optional<QString>& action)
{
    if (action == u"minimize"_s)
        return TitleBarDoubleClick::Minimize;
    if (action == u"none"_s)
        return TitleBarDoubleClick::None;
    return TitleBarDoubleClick::Zoom;
}

TitleBarArea::SettingReader titleBarSetting(TitleBarPreference& preference)
{
    // The reader asks the preference on each call, so a changed setting counts from the next
    // double-click. The preference must outlive the reader.
    return [&preference] { return preference.doubleClickAction(); };
}

TitleBarArea::TitleBarArea(SettingReader setting, WindowActions* actions, QWidget* parent)
    : QWidget(parent), m_setting(std::move(setting)), m_actions(actions)
{
    // Actions passed in stay the caller's to keep alive; only the fallback made here is owned.
    if (!m_actions) {
        m_ownActions = std::make_unique<TopLevelWindowActions>(this);
        m_actions = m_ownActions.get();
    }
}

TitleBarArea::~TitleBarArea() = default;

void TitleBarArea::clicked(int clickCount)
{
    // Counts 1 and 3 both start a move; only an exact double-click runs the configured action.
    if (clickCount != 2) {
        m_actions->startMove();
        return;
    }
    switch (titleBarDoubleClick(m_setting ? m_setting() : std::nullopt)) {
    case TitleBarDoubleClick::Minimize: m_actions->minimize(); break;
    case TitleBarDoubleClick::None: break;
    case TitleBarDoubleClick::Zoom: m_actions->toggleMaximized(); break;
    }
}

void TitleBarArea::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // Qt reports the second click as a double-click and the third as a plain press again.
    const bool third = m_lastDoubleClick >= 0 &&
                       qint64(event->timestamp()) - m_lastDoubleClick <= QGuiApplication::styleHints()->mouseDoubleClickInterval();
    // Used up by this press, so a fourth one counts as single again. With an interval of 400 ms
    // and a double-click at 1000, a press at 1300 gives 3 and the next at 1350 gives 1.
    m_lastDoubleClick = -1;
    clicked(third ? 3 : 1);
    event->accept();
}

void TitleBarArea::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseDoubleClickEvent(event);
    // Kept so that mousePressEvent can recognise a third click; -1 there means that no
    // double-click is pending.
    m_lastDoubleClick = qint64(event->timestamp());
    clicked(2);
    event->accept();
}

void WindowChrome::apply(QWidget* window, const Register& registerMainWindow)
{
    if (!window)
        return;
    // Registration and appearance are repeated on each call, while the steps after the property
    // check run once per window.
    if (registerMainWindow)
        registerMainWindow(window);
    setAppearance(window, Appearance::Dark);
    if (window->property(toolbarProperty).toBool())
        return;
    window->setProperty(toolbarProperty, true);
    // Translucent where a compositor runs; without one the dark fill reads as opaque.
    window->setAttribute(Qt::WA_TranslucentBackground);
    // Noted before the flag changes, so that a visible window is shown again and a hidden one
    // stays hidden.
    const bool visible = window->isVisible();
    window->setWindowFlag(Qt::FramelessWindowHint, true);  // hides a shown window
    if (visible)
        window->show();
}

bool WindowChrome::isInstalled(const QWidget* window)
{
    return window && window->property(toolbarProperty).toBool();
}

namespace {

enum class WindowButtonKind { Close, Minimize, Maximize };

// One round window button; the glyph is drawn, not taken from an icon theme.
class WindowButton final : public QAbstractButton {
public:
    WindowButton(WindowButtonKind kind, const QString& tooltip, QWidget* parent) : QAbstractButton(parent), m_kind(kind)
    {
        setToolTip(tooltip);
        setAccessibleName(tooltip);
        setFixedSize(WindowButtons::buttonSize, WindowButtons::buttonSize);
        setCursor(Qt::ArrowCursor);
        // Clicking a window button leaves the keyboard focus where it was.
        setFocusPolicy(Qt::NoFocus);
        // Makes Qt repaint when the pointer enters or leaves, which the hot look in paintEvent
        // depends on.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Inset by 3 on each side, so the drawn circle is 6 smaller than the clickable widget.
        const QRectF circle = QRectF(rect()).adjusted(3, 3, -3, -3);
        const bool hot = underMouse();
        QColor fill = Theme::white(hot ? 0.20 : 0.10);
        if (hot && m_kind == WindowButtonKind::Close)
            fill = Theme::destructiveRed();
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(circle);
        QPen pen(Theme::white(isDown() ? 0.6 : 0.85), 1.3);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const QPointF c = circle.center();
        // Half the glyph's extent: the lines reach 3.5 to each side of the centre, 7 across.
        const qreal r = 3.5;
        switch (m_kind) {
        case WindowButtonKind::Close:
            painter.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
            painter.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
            break;
        case WindowButtonKind::Minimize: painter.drawLine(c + QPointF(-r, 0), c + QPointF(r, 0)); break;
        case WindowButtonKind::Maximize: painter.drawRect(QRectF(c - QPointF(r, r), c + QPointF(r, r))); break;
        }
    }

private:
    WindowButtonKind m_kind;
};

}  // namespace

WindowButtons::WindowButtons(WindowActions* actions, QWidget* parent) : QWidget(parent), m_actions(actions)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    auto* close = new WindowButton(WindowButtonKind::Close, u"Close"_s, this);
    auto* minimize = new WindowButton(WindowButtonKind::Minimize, u"Minimize"_s, this);
    auto* maximize = new WindowButton(WindowButtonKind::Maximize, u"Zoom"_s, this);
    close->setObjectName(u"close"_s);
    minimize->setObjectName(u"minimize"_s);
    maximize->setObjectName(u"maximize"_s);
    layout->addWidget(close);
    layout->addWidget(minimize);
    layout->addWidget(maximize);
    // Closing goes straight to the window, not through WindowActions. The other two look up their
    // actions at the click, so the fallback is made only when needed.
    connect(close, &QAbstractButton::clicked, this, [this] { window()->close(); });
    connect(minimize, &QAbstractButton::clicked, this, [this] { this->actions()->minimize(); });
    connect(maximize, &QAbstractButton::clicked, this, [this] { this->actions()->toggleMaximized(); });
}

WindowButtons::~WindowButtons() = default;

WindowActions* WindowButtons::actions()
{
    // Actions given to the constructor win; otherwise the fallback is created on the first call
    // and kept for later ones.
    if (m_actions)
        return m_actions;
    if (!m_ownActions)
        m_ownActions = std::make_unique<TopLevelWindowActions>(this);
    return m_ownActions.get();
}

QSize WindowButtons::sizeHint() const
{
    // Three buttons with two gaps, which matches the layout only while its margins are zero.
    return {3 * buttonSize + 2 * spacing, buttonSize};
}

namespace {

// One grip: the edges it moves and its cursor.
class Grip final : public QWidget {
public:
    Grip(Qt::Edges edges, QWidget* parent) : QWidget(parent), m_edges(edges)
    {
        const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
        const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
        if (horizontal && vertical) {
            // Top-left and bottom-right lie on the falling diagonal and share one cursor; the
            // other two corners take the rising one.
            const bool falling = edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge);
            setCursor(falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
        } else {
            setCursor(horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor);
        }
    }
    [[nodiscard]] Qt::Edges edges() const { return m_edges; }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // A maximized window is not resized from its edges, and without a native handle there is
        // nothing to ask.
        if (event->button() == Qt::LeftButton && window()->windowHandle() && !window()->isMaximized())
            window()->windowHandle()->startSystemResize(m_edges);
    }

private:
    Qt::Edges m_edges;
};

}  // namespace

ResizeGrips::ResizeGrips(QWidget* window) : QObject(window), m_window(window)
{
    // Corners come after the edges on purpose: grips are raised in this order, so a corner ends up
    // above the two edges it overlaps.
    const Qt::Edges all[] = {Qt::LeftEdge,
                             Qt::RightEdge,
                             Qt::TopEdge,
                             Qt::BottomEdge,
                             Qt::TopEdge | Qt::LeftEdge,
                             Qt::TopEdge | Qt::RightEdge,
                             Qt::BottomEdge | Qt::LeftEdge,
                             Qt::BottomEdge | Qt::RightEdge};
    for (Qt::Edges edges : all) {
        auto* grip = new Grip(edges, window);
        // Stays hidden until setEnabled turns the grips on.
        grip->hide();
        m_grips.append(grip);
    }
    // Installed after the grips are made, so adding them does not run the filter.
    window->installEventFilter(this);
}

void ResizeGrips::setEnabled(bool enabled)
{
    for (QWidget* grip : std::as_const(m_grips)) {
        grip->setVisible(enabled);
        grip->raise();
    }
    place();
}

bool ResizeGrips::eventFilter(QObject* watched, QEvent* event)
{
    // A resize moves the borders, and a child added later would sit on top of the grips, so they
    // are placed and raised again.
    if (watched == m_window && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
        place();
        for (QWidget* grip : std::as_const(m_grips)) {
            if (grip->isVisible())
                grip->raise();
        }
    }
    // The event is passed on, so the window still handles it.
    return QObject::eventFilter(watched, event);
}

void ResizeGrips::place()
{
    const int t = thickness;
    const int w = m_window->width();
    const int h = m_window->height();
    for (QWidget* widget : std::as_const(m_grips)) {
        // Holds because the constructor puts nothing but Grip objects in the list.
        auto* grip = static_cast<Grip*>(widget);
        const Qt::Edges e = grip->edges();
        // Right and bottom grips are set back by t, the others start at 0. If t were 5 in a window
        // of 800 by 600, the bottom-right grip would be 5 by 5 at (795, 595) and the top one 800
        // by 5 at (0, 0).
        const int x = (e & Qt::RightEdge) ? w - t : 0;
        const int y = (e & Qt::BottomEdge) ? h - t : 0;
        const int gw = (e & (Qt::LeftEdge | Qt::RightEdge)) ? t : w;
        const int gh = (e & (Qt::TopEdge | Qt::BottomEdge)) ? t : h;
        grip->setGeometry(x, y, gw, gh);
    }
}

}  // namespace corvane
