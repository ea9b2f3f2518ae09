#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace corvane {

class Card;
class ThemedLabel;

// One group of a settings page: its section label, a card of rows (stacked with nothing between them:
// a page puts a divider where it wants a line) and, when there is one, a footer that wraps under
// the card.
class SettingsGroup final : public QWidget {
    Q_OBJECT

public:
    SettingsGroup(const QString& title, const std::optional<QString>& footer, QList<QWidget*> rows,
                  QWidget* parent = nullptr);

    [[nodiscard]] Card* card() const { return m_card; }
    [[nodiscard]] QVBoxLayout* rows() const;
    [[nodiscard]] std::optional<QString> footer() const;
    void setFooter(const std::optional<QString>& footer);

    static constexpr int spacing = 12;

private:
    Card* m_card;
    ThemedLabel* m_footer;
};

// The line between two rows of a card.
class RowDivider final : public QWidget {
    Q_OBJECT

public:
    explicit RowDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace corvane
