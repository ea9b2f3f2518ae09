#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>

class QMouseEvent;

namespace corvane {

class TitleBarPreference;

// What a title strip does to its window; the real window or a test's record of calls.
class WindowActions {
public:
    virtual ~WindowActions() = default;
    virtual void minimize() = 0;
    virtual void toggleMaximized() = 0;
    virtual void startMove() = 0;
};

// The window actions of the top-level window of a widget.
class TopLevelWindowActions final : public WindowActions {
public:
    explicit TopLevelWindowActions(QWidget* widget) : m_widget(widget) {}
    void minimize() override;
    void toggleMaximized() override;
    void startMove() override;

private:
    QWidget* m_widget;
};

enum class TitleBarDoubleClick { Minimize, None, Zoom };

// The desktop's double-click action: "minimize" minimises, "none" does nothing; the maximising ones,
// one this window cannot take (a menu, shading, lowering) and none at all maximise.
[[nodiscard]] TitleBarDoubleClick titleBarDoubleClick(const std::optional<QString>& action);

// A draggable strip of the window's top edge: a press moves the window, a double-click minimises or
// maximises it as the desktop says, a third click drags again. Draws nothing.
class TitleBarArea final : public QWidget {
    Q_OBJECT

public:
    using SettingReader = std::function<std::optional<QString>()>;

    // `actions` null: the window the strip is in.
    TitleBarArea(SettingReader setting, WindowActions* actions = nullptr, QWidget* parent = nullptr);
    ~TitleBarArea() override;

    // A mouse-down with the click count the pointer made: 2 is a double-click, others drag.
    void clicked(int clickCount);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    SettingReader m_setting;
    WindowActions* m_actions;
    std::unique_ptr<WindowActions> m_ownActions;
    qint64 m_lastDoubleClick = -1;  // event timestamp of the last double-click, for a third click
};

// Reads the desktop's double-click action at each double click.
[[nodiscard]] TitleBarArea::SettingReader titleBarSetting(TitleBarPreference& preference);

// Styles the main window once the signed-in content shows in it: registered for the screen-sharing
// rule and made dark every time; made frameless and translucent (its own title strip and window
// buttons take the place of the window manager's) only the first time.
class WindowChrome {
public:
    using Register = std::function<void(QWidget* window)>;

    static void apply(QWidget* window, const Register& registerMainWindow);
    [[nodiscard]] static bool isInstalled(const QWidget* window);
};

// The window's own close, minimise and maximise buttons, for the frameless window.
class WindowButtons final : public QWidget {
    Q_OBJECT

public:
    explicit WindowButtons(WindowActions* actions = nullptr, QWidget* parent = nullptr);
    ~WindowButtons() override;
    [[nodiscard]] QSize sizeHint() const override;

    static constexpr int buttonSize = 24;
    static constexpr int spacing = 4;

private:
    WindowActions* actions();
    WindowActions* m_actions;
    std::unique_ptr<WindowActions> m_ownActions;
};

// Thin edges and corners of a frameless window that resize it.
class ResizeGrips final : public QObject {
    Q_OBJECT

public:
    explicit ResizeGrips(QWidget* window);
    void setEnabled(bool enabled);

    static constexpr int thickness = 5;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    QWidget* m_window;
    QList<QWidget*> m_grips;
};

}  // namespace corvane
