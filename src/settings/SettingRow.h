#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QHBoxLayout;

namespace corvane {

class ThemedLabel;

// One labelled row of a settings card: the title over a one-sentence detail, and the row's controls at
// the trailing end. The detail line is always there, also when it is empty.
class SettingRow final : public QWidget {
    Q_OBJECT

public:
    SettingRow(const QString& title, const QString& detail, QList<QWidget*> controls = {}, QWidget* parent = nullptr);

    [[nodiscard]] QString title() const;
    [[nodiscard]] QString detail() const;
    void setTitle(const QString& title);
    void setDetail(const QString& detail);
    [[nodiscard]] const QList<QWidget*>& controls() const { return m_controls; }

    static constexpr int spacing = 16;
    static constexpr int inset = 20;
    static constexpr int textSpacing = 3;

private:
    ThemedLabel* m_title;
    ThemedLabel* m_detail;
    QList<QWidget*> m_controls;
};

}  // namespace corvane
