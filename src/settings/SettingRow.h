#pragma once

#include "ui/BasicViews.h"

#include <QList>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

namespace corvane {

// A word-wrapped label whose measures are kept for its text and font. A settings page is made afresh
// each time it is shown and laid out several times on the way, and QLabel lays its text out again
// for every size asked; the pages' texts are few and fixed, so each is measured once.
class WrappedLabel final : public ThemedLabel {
public:
    WrappedLabel(const QString& text, const QFont& font, const AdaptiveColor& colour, QWidget* parent = nullptr);
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

    struct Measures;

private:
    [[nodiscard]] bool sharesMeasures() const;
    Measures& measures() const;
};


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
    // A line under the detail that belongs to this row, such as what the setting needs to work.
    void addNote(QWidget* note);

    static constexpr int spacing = 16;
    static constexpr int inset = 20;
    static constexpr int textSpacing = 3;
    static constexpr int noteSpacing = 5;

private:
    QVBoxLayout* m_texts;
    WrappedLabel* m_title;
    WrappedLabel* m_detail;
    QList<QWidget*> m_controls;
};

}  // namespace corvane
