#pragma once

#include "ui/BasicViews.h"

#include <QWidget>

#include <functional>

namespace corvane {

class CorvaneButton;

// The title line of a modal sheet.
class ModalTitle final : public ThemedLabel {
    Q_OBJECT

public:
    explicit ModalTitle(const QString& text, QWidget* parent = nullptr);
};

// A form field under its label, 6 apart; a field of fixed width keeps it, at the leading edge.
[[nodiscard]] QWidget* labelledField(const QString& label, QWidget* field);

// The bottom line of a modal sheet: "Cancel" (Escape) and the confirming action (Return), which
// alone is disabled while `disabled` holds.
class ModalActions final : public QWidget {
    Q_OBJECT

public:
    ModalActions(const QString& action, bool disabled, std::function<void()> cancel, std::function<void()> confirm,
                 QWidget* parent = nullptr);
    void setActionDisabled(bool disabled);
    [[nodiscard]] CorvaneButton* cancelButton() const { return m_cancel; }
    [[nodiscard]] CorvaneButton* confirmButton() const { return m_confirm; }

    static constexpr int spacing = 8;

private:
    CorvaneButton* m_cancel;
    CorvaneButton* m_confirm;
};

}  // namespace corvane
