#pragma once

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <optional>

class QHBoxLayout;

namespace corvane {

// A row of exclusive segments in a rounded track, the current one raised. When the value matches no
// segment none is raised. Choosing a segment only reports it: the owner stores the choice and sets
// the value back.
class SegmentedPicker final : public QWidget {
    Q_OBJECT

public:
    struct Item {
        QString title;
        QVariant value;
    };

    explicit SegmentedPicker(const QString& accessibleName, QWidget* parent = nullptr);

    void setItems(const QList<Item>& items);
    [[nodiscard]] const QList<Item>& items() const { return m_items; }
    void setValue(const QVariant& value);
    [[nodiscard]] const QVariant& value() const { return m_value; }
    // The segment that matches the value; none when no segment does.
    [[nodiscard]] std::optional<qsizetype> currentIndex() const;
    [[nodiscard]] QAbstractButton* segment(qsizetype index) const { return m_segments.value(index); }

    static constexpr int height = 24;
    static constexpr int segmentPadding = 12;
    static constexpr qreal cornerRadius = 7;
    static constexpr qreal segmentRadius = 5;
    static constexpr int segmentInset = 2;

Q_SIGNALS:
    // The user chose the segment with this value (also when it is the current one).
    void activated(const QVariant& value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showValue();

    QList<Item> m_items;
    QList<QAbstractButton*> m_segments;
    QVariant m_value;
    QHBoxLayout* m_row;
};

}  // namespace corvane
