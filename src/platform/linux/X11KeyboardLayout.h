#pragma once

#include "platform/KeyboardLayout.h"

#include <QObject>

#include <memory>

class QSocketNotifier;
struct xcb_connection_t;

namespace corvane {

class XkbKeyboardLayout;

// The X server's current keymap and group, kept up to date from XKB notifications on a connection of
// its own. Without a display it names no key; it connects when first asked after a display appears.
class X11KeyboardLayout final : public QObject, public KeyboardLayout {
    Q_OBJECT

public:
    explicit X11KeyboardLayout(QObject* parent = nullptr);
    ~X11KeyboardLayout() override;

    [[nodiscard]] std::optional<QString> character(std::int64_t keyCode) const override;
    [[nodiscard]] bool isConnected() const { return m_connection != nullptr; }

Q_SIGNALS:
    // The keymap or the active group changed, so labels may read differently.
    void layoutChanged();

private:
    bool connectToServer();
    void disconnectFromServer();
    void reloadKeymap();
    void readEvents();

    xcb_connection_t* m_connection = nullptr;
    std::int32_t m_device = -1;
    std::uint8_t m_xkbEventBase = 0;
    std::unique_ptr<XkbKeyboardLayout> m_layout;
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace corvane
