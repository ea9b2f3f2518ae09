#pragma once

#include <QAbstractButton>
#include <QStringList>
#include <QWidget>

#include <QColor>

#include <functional>
#include <optional>

namespace corvane {

// A row of text tabs; the selected one is drawn stronger and underlined. Tabs are identified by
// their values, which must be unique; a selection that is none of them underlines none.
class UnderlineTabs final : public QWidget {
    Q_OBJECT

public:
    using Label = std::function<QString(const QString& tab)>;
    UnderlineTabs(const QStringList& tabs, const QString& selection, Label label, QWidget* parent = nullptr);

    [[nodiscard]] QString selection() const { return m_selection; }
    void setSelection(const QString& tab);
    [[nodiscard]] QAbstractButton* button(const QString& tab) const;
    // A small symbol before a tab's label (10 semibold, 5 before the text); an empty name removes it.
    // Without a colour it takes the label's.
    void setSymbol(const QString& tab, const QString& symbol, std::optional<QColor> colour = std::nullopt);
    [[nodiscard]] QString symbol(const QString& tab) const;

    static constexpr int spacing = 22;
    static constexpr int labelSpacing = 8;
    static constexpr int underlineHeight = 2;

Q_SIGNALS:
    void selectionChanged(const QString& tab);

private:
    QStringList m_tabs;
    QString m_selection;
    QList<QAbstractButton*> m_buttons;
};

}  // namespace corvane
