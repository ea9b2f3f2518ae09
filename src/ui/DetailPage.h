#pragma once

#include "ui/CorvaneButton.h"
#include "ui/Rows.h"

#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QLabel;

namespace corvane {

// The title of a detail page: edited in place, fixed, or none.
struct DetailTitle {
    enum class Kind { Editable, Fixed, None };
    Kind kind = Kind::None;
    QString text;
    QString placeholder;

    [[nodiscard]] static DetailTitle editable(const QString& text, const QString& placeholder)
    {
        return {Kind::Editable, text, placeholder};
    }
    [[nodiscard]] static DetailTitle fixed(const QString& text) { return {Kind::Fixed, text, {}}; }
    [[nodiscard]] static DetailTitle none() { return {}; }
};

// A ghost icon button of the detail toolbar.
class ToolbarIconButton final : public CorvaneButton {
    Q_OBJECT

public:
    ToolbarIconButton(const QString& symbol, const QString& help, std::function<void()> action,
                      QWidget* parent = nullptr);
};

// The "More" ellipsis of the detail toolbar, a faint circle behind it while the pointer is over it.
class ToolbarMenu final : public LazyMenuButton {
    Q_OBJECT

public:
    explicit ToolbarMenu(MenuEntries items, QWidget* parent = nullptr) : LazyMenuButton(std::move(items), 32, parent) {}
    [[nodiscard]] bool isHovering() const { return m_hovering; }
    [[nodiscard]] QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& position) const override;

private:
    bool m_hovering = false;
};

// The frame of a page showing one record: toolbar (back, quick actions, "More", previous, next),
// title row and the page's content filling the rest. Owns the delete confirmation.
class DetailPage final : public QWidget {
    Q_OBJECT

public:
    struct Navigation {
        std::function<void()> back;
        std::function<void()> previous;  // empty at the first record
        std::function<void()> next;      // empty at the last record
    };

    DetailPage(const QString& backHelp, DetailTitle title, const QString& subtitle,
               std::optional<DeleteAction> remove, Navigation navigation, const QList<QWidget*>& quick,
               MenuEntries menu, QWidget* content, QWidget* parent = nullptr);

    // Takes a new title text from the page (a retry, a remote change) without echoing it back.
    void setTitleText(const QString& text);
    void setSubtitle(const QString& subtitle);
    void requestDelete();

    [[nodiscard]] CorvaneButton* backButton() const { return m_back; }
    [[nodiscard]] CorvaneButton* previousButton() const { return m_previous; }
    [[nodiscard]] CorvaneButton* nextButton() const { return m_next; }
    [[nodiscard]] ToolbarMenu* menu() const { return m_menu; }
    [[nodiscard]] QLineEdit* titleField() const { return m_titleField; }
    [[nodiscard]] QLabel* titleLabel() const { return m_titleLabel; }
    [[nodiscard]] QLabel* subtitleLabel() const { return m_subtitle; }
    [[nodiscard]] QWidget* content() const { return m_content; }

    static constexpr int toolbarHeight = 36;
    static constexpr int toolbarSpacing = 8;
    static constexpr int belowToolbar = 24;
    static constexpr int titleSpacing = 16;

Q_SIGNALS:
    // Every keystroke of an editable title.
    void titleEdited(const QString& text);

private:
    std::optional<DeleteAction> m_delete;
    CorvaneButton* m_back;
    CorvaneButton* m_previous;
    CorvaneButton* m_next;
    ToolbarMenu* m_menu;
    QLineEdit* m_titleField = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_subtitle;
    QWidget* m_content;
};

}  // namespace corvane
