#pragma once

#include "foundation/ShortcutAction.h"
#include "invocation/ShortcutRules.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <map>
#include <optional>

namespace corvane {

class CorvaneButton;
class SettingRow;
class SettingsGroup;
class SettingsState;
class ShortcutKeys;
class ThemedLabel;

// What the page says of one action; the title also names the action in the conflict line.
struct ShortcutRowText {
    ShortcutAction action;
    QString group;
    QString title;
    QString detail;
};

// The shortcuts page: the nine actions a global shortcut starts, each with its key caps, a way to record
// another shortcut and a way back to the default. The coordinator owns the shortcuts, the recorder and
// the conflict test; the page holds no state of its own and redraws from the coordinator's signals.
class ShortcutsSettings final : public QWidget {
    Q_OBJECT

public:
    explicit ShortcutsSettings(SettingsState& state, QWidget* parent = nullptr);

    // The rows in page order (the screenshot group lists area, window, screen).
    [[nodiscard]] static const QList<ShortcutRowText>& rowTexts();
    [[nodiscard]] static QString title(ShortcutAction action);

    struct Row {
        SettingRow* row = nullptr;
        ShortcutKeys* keys = nullptr;
        CorvaneButton* reset = nullptr;
        CorvaneButton* change = nullptr;
        ThemedLabel* prompt = nullptr;
        CorvaneButton* cancel = nullptr;
        QWidget* controls = nullptr;
    };
    [[nodiscard]] const Row& row(ShortcutAction action) const { return m_rows.at(action); }
    [[nodiscard]] const QList<SettingsGroup*>& groups() const { return m_groups; }
    // The refusal of the last shortcut offered here, in the row it was offered for.
    [[nodiscard]] ThemedLabel* conflictLine() const { return m_conflict; }
    // Why a saved shortcut (one from the account, say) is not the one in use, one line per action.
    [[nodiscard]] ThemedLabel* refusalLines() const { return m_refusals; }
    [[nodiscard]] static QString refusalLine(ShortcutAction action, const ShortcutRules::Refusal& refusal);

    // Redraws the nine rows, the conflict line and the refusals from the coordinator.
    void update();

    static constexpr int controlSpacing = 8;

private:
    [[nodiscard]] QWidget* makeRow(const ShortcutRowText& text);

    SettingsState& m_state;
    ThemedLabel* m_conflict;
    ThemedLabel* m_refusals;
    // The action whose shortcut was last offered from this page: its row says why one was refused.
    std::optional<ShortcutAction> m_offered;
    std::map<ShortcutAction, Row> m_rows;
    QList<SettingsGroup*> m_groups;
};

}  // namespace corvane
