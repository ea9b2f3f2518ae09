#pragma once

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

class QMenu;

namespace corvane {

// A picker whose button shows the current choice and opens a menu of exclusive choices, the current
// one checked. Items may be separators or disabled. When the value matches no item the button shows
// the placeholder and no item is checked. Choosing an item only reports it: the owner stores the
// choice and sets the value back.
class MenuPicker final : public QAbstractButton {
    Q_OBJECT

public:
    struct Item {
        QString title;
        QVariant value;
        bool enabled = true;

        [[nodiscard]] static Item separator() { return {}; }
        [[nodiscard]] bool isSeparator() const { return title.isEmpty() && !value.isValid(); }
    };

    explicit MenuPicker(const QString& accessibleName, QWidget* parent = nullptr);

    void setItems(QList<Item> items);
    [[nodiscard]] const QList<Item>& items() const { return m_items; }
    void setValue(const QVariant& value);
    [[nodiscard]] const QVariant& value() const { return m_value; }
    void setPlaceholder(const QString& placeholder);
    // The index of the item that matches the value; none when the placeholder shows.
    [[nodiscard]] std::optional<qsizetype> currentIndex() const;
    [[nodiscard]] QString currentText() const;
    // The menu as it opens: one checkable action per item, separators in their places.
    [[nodiscard]] QMenu* menu() const { return m_menu; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int height = 24;
    static constexpr int horizontalPadding = 9;
    static constexpr int chevronSpacing = 6;
    static constexpr qreal chevronSize = 9;
    static constexpr qreal cornerRadius = 6;

Q_SIGNALS:
    // The user chose the item with this value (also when it is the current one).
    void activated(const QVariant& value);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void rebuildMenu();
    // The menu is a window of its own: it takes the picker's appearance, not the application's.
    void applyAppearanceToMenu();
    void checkCurrent();
    void open();

    QList<Item> m_items;
    QVariant m_value;
    QString m_placeholder;
    QMenu* m_menu;
    bool m_hovering = false;
};

}  // namespace corvane
