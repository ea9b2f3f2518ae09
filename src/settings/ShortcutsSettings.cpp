/*
 * Builds the shortcuts page from one fixed table of texts and keeps its rows in step with the
 * InvocationCoordinator. The buttons change no widget themselves: they pass a request to the
 * coordinator, whose signals run update(), and that sets the rows and both messages again from the
 * coordinator's state. m_offered is the one thing the page remembers, the action last tried here,
 * and it decides which row shows a conflict.
 */
#include "settings/ShortcutsSettings.h"

#include "invocation/HotkeyMonitor.h"
#include "invocation/InvocationCoordinator.h"
#include "invocation/Shortcut.h"
#include "settings/SettingRow.h"
#include "settings/SettingsGroup.h"
#include "settings/SettingsState.h"
#include "ui/BasicViews.h"
#include "ui/CorvaneButton.h"
#include "ui/ShortcutKeys.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <optional>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

const AdaptiveColor conflictRed{0xFF3B30, 0xFF453A};

// The screenshot keys the desktop already takes cannot be had until the desktop lets go of them.
const QString recordingFooter = u"To use Print Screen or another key your desktop already uses, first turn it off "
                                "in your desktop's keyboard shortcuts."_s;

// An action without a stored entry has its default shortcut, so callers get a shortcut for either
// case.
Shortcut currentShortcut(const InvocationCoordinator& coordinator, ShortcutAction action)
{
    const auto& stored = coordinator.shortcuts();
    const auto found = stored.find(action);
    return found == stored.end() ? defaultShortcut(action) : found->second;
}

}  // namespace

// The order of this table is the order on the page. Entries of one group must stay next to each
// other: the constructor starts a new group whenever the name changes, so a split group would
// appear twice. An action missing here has no row and an empty name in the messages.
const QList<ShortcutRowText>& ShortcutsSettings::rowTexts()
{
    using enum ShortcutAction;
    static const QList<ShortcutRowText> rows{
        {PushToTalk, u"Dictation"_s, u"Push to talk"_s, u"Hold to dictate, let go to paste the text."_s},
        {HandsFree, u"Dictation"_s, u"Hands-free"_s, u"Press once to start dictating, press again to paste."_s},
        {CaptureArea, u"Screenshot"_s, u"Capture area"_s, u"Drag to select part of the screen."_s},
        {CaptureWindow, u"Screenshot"_s, u"Capture window"_s, u"Click a window to capture just it, without the shadow."_s},
        {CaptureScreen, u"Screenshot"_s, u"Capture screen"_s,
         u"A whole screen. With more than one, click the one you want."_s},
        {RecordScreen, u"Recording"_s, u"Record screen"_s, u"Opens the recording bar. Press again to stop."_s},
        {Idea, u"Ideas"_s, u"New idea"_s, u"Press, say your idea, press again. It's saved in Ideas with a title."_s},
        {Task, u"Tasks"_s, u"New task"_s, u"Press, say what you need to do, press again. It's saved in Tasks."_s},
        {Notetaker, u"Notetaker"_s, u"Notetaker"_s, u"Starts a note. With one open, brings it to the front."_s},
    };
    return rows;
}

QString ShortcutsSettings::title(ShortcutAction action)
{
    for (const ShortcutRowText& text : rowTexts())
        if (text.action == action)
            return text.title;
    return {};
}

ShortcutsSettings::ShortcutsSettings(SettingsState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(SettingsState::contentSpacing);

    // Placed in the row whose shortcut was refused, over its keys: the rows never move for it.
    m_conflict = new ThemedLabel(QString(), Theme::Fonts::caption(), conflictRed, this);
    // Hidden until update() finds something to say.
    m_conflict->setHidden(true);
    m_refusals = new ThemedLabel(QString(), Theme::Fonts::caption(), conflictRed);
    m_refusals->setWordWrap(true);
    m_refusals->setHidden(true);
    stack->addWidget(m_refusals);

    // Rows of one group follow each other in the table; a divider goes between two of them.
    const QList<ShortcutRowText>& texts = rowTexts();
    // Each turn builds one group. Dictation covers entries 0 and 1 and gives row, divider, row;
    // next stops at 2, where Screenshot begins and runs to 4. The inner loop takes at least the
    // entry it starts on, so first moves forward each time and the loop ends.
    for (qsizetype first = 0; first < texts.size();) {
        const QString& group = texts[first].group;
        QList<QWidget*> rows;
        qsizetype next = first;
        for (; next < texts.size() && texts[next].group == group; ++next) {
            if (next > first)
                rows.append(new RowDivider());
            rows.append(makeRow(texts[next]));
        }
        // Linux has no key that opens something else while held alone, so dictation needs no tip.
        const std::optional<QString> footer =
            group == u"Recording"_s ? std::optional(recordingFooter) : std::nullopt;
        m_groups.append(new SettingsGroup(group, footer, std::move(rows)));
        stack->addWidget(m_groups.last());
        first = next;
    }

    InvocationCoordinator& coordinator = state.environment().coordinator;
    // The four signals share one handler because their effects overlap: a recording in progress,
    // for instance, changes its own row, the Change buttons of the others and the conflict
    // message.
    for (const auto signal : {&InvocationCoordinator::shortcutsChanged, &InvocationCoordinator::recordingActionChanged,
                              &InvocationCoordinator::shortcutConflictChanged,
                              &InvocationCoordinator::accessibilityGrantedChanged})
        connect(&coordinator, signal, this, &ShortcutsSettings::update);
    // The signals report only later changes, so the present state is read once here, after the
    // rows exist.
    update();
}

// Builds one sentence from the action, the reason and what became of the default. If Ctrl+K were
// saved for Push to talk but held by New task, with the default free, it would read "Push to talk:
// the shortcut saved for it (Ctrl+K) is already used by New task, so it keeps its default."
QString ShortcutsSettings::refusalLine(ShortcutAction action, const ShortcutRules::Refusal& refusal)
{
    const QString name = title(action);
    QString line = name + u": the shortcut saved for it ("_s + refusal.stored.keyLabels().join(u'+') + u')';
    // A conflict that doesn't say which action holds the shortcut gets the general wording, as
    // there is no name to give.
    if (refusal.reason == ShortcutRules::Refusal::Reason::Conflict && refusal.usedBy)
        line += u" is already used by "_s + title(*refusal.usedBy);
    else
        line += u" can't be used as a shortcut"_s;
    line += refusal.defaultTaken ? u", and its default is taken too, so it has none."_s : u", so it keeps its default."_s;
    return line;
}

// Makes all the controls a row can show, in both of its states, and enters them in m_rows;
// update() later only hides, shows and fills them.
QWidget* ShortcutsSettings::makeRow(const ShortcutRowText& text)
{
    const ShortcutAction action = text.action;
    InvocationCoordinator& coordinator = m_state.environment().coordinator;
    Row row;
    row.keys = new ShortcutKeys({}, ShortcutKeys::Style::OnSurface);
    row.reset = new CorvaneButton(u"Reset"_s, {CorvaneButtonStyle::Kind::Ghost, CorvaneButtonStyle::Size::Small});
    row.change =
        new CorvaneButton(u"Change"_s, {CorvaneButtonStyle::Kind::Secondary, CorvaneButtonStyle::Size::Small});
    row.prompt = new ThemedLabel(u"Press your shortcut…"_s, Theme::Fonts::body(), Theme::Colors::accent);
    row.cancel = new CorvaneButton(u"Cancel"_s, {CorvaneButtonStyle::Kind::Outline, CorvaneButtonStyle::Size::Small});
    // Each button says which shortcut it acts on to assistive technology.
    for (CorvaneButton* button : {row.reset, row.change, row.cancel})
        button->setAccessibleName(button->text() + u' ' + text.title);

    connect(row.change, &QAbstractButton::clicked, this, [this, &coordinator, action] {
        // Set before the call: a signal sent during it runs update(), which needs m_offered to
        // place a conflict in this row.
        m_offered = action;
        coordinator.recordShortcut(action);
    });
    connect(row.reset, &QAbstractButton::clicked, this, [this, &coordinator, action] {
        m_offered = action;
        // A reset is an ordinary change to the default shortcut, so a conflict reported for it
        // appears in this row as well.
        coordinator.setShortcut(defaultShortcut(action), action);
    });
    // The same outcome as Escape: the recorder's completion gets no shortcut.
    connect(row.cancel, &QAbstractButton::clicked, this, [&coordinator] { coordinator.hotkey().cancelRecording(); });

    // A refusal, when there is one, stands over the controls, within the row's own height.
    auto* controls = new QWidget();
    // update() casts this layout back to QVBoxLayout and puts the conflict label at index 0, above
    // the line of controls. Another layout type here would break that cast.
    auto* stack = new QVBoxLayout(controls);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    auto* across = new QHBoxLayout();
    stack->addLayout(across);
    across->setContentsMargins(0, 0, 0, 0);
    across->setSpacing(controlSpacing);
    for (QWidget* control : {static_cast<QWidget*>(row.keys), static_cast<QWidget*>(row.reset),
                             static_cast<QWidget*>(row.change), static_cast<QWidget*>(row.prompt),
                             static_cast<QWidget*>(row.cancel)})
        across->addWidget(control, 0, Qt::AlignVCenter);

    row.controls = controls;
    row.row = new SettingRow(text.title, text.detail, {controls});
    // The entry holds pointers to the widgets; the widgets themselves belong to their parents.
    m_rows[action] = row;
    return row.row;
}

// Works from the coordinator's current state alone, not from which signal arrived, so it can run
// at any time and repeating it changes nothing.
void ShortcutsSettings::update()
{
    const InvocationCoordinator& coordinator = m_state.environment().coordinator;
    const std::optional<ShortcutAction> recording = coordinator.recordingAction();
    // One recording at a time: while any row records, Change is disabled in the others.
    const bool canChange = coordinator.accessibilityGranted() && !recording;
    for (auto& [action, row] : m_rows) {
        // An empty optional equals no action, so with no recording this is false for each row.
        // While Capture area records, its row shows the prompt and Cancel, and the others keep
        // their keys.
        const bool records = recording == action;
        const Shortcut shortcut = currentShortcut(coordinator, action);
        const QStringList labels = shortcut.keyLabels();
        // Labels are set only when they differ, since update() also runs for changes that don't
        // touch this shortcut.
        if (row.keys->labels() != labels)
            row.keys->setLabels(labels);
        row.keys->setHidden(records);
        // There is nothing to reset when the shortcut already equals its default.
        row.reset->setHidden(records || shortcut == defaultShortcut(action));
        row.change->setHidden(records);
        row.change->setEnabled(canChange);
        row.prompt->setHidden(!records);
        row.cancel->setHidden(!records);
    }

    // A refusal from before this page was opened belongs to no row shown here.
    const std::optional<ShortcutAction> conflict = m_offered ? coordinator.shortcutConflict() : std::nullopt;
    if (conflict && !recording) {
        // m_offered gets its value from a row's own button, so at() finds an entry.
        auto* stack = static_cast<QVBoxLayout*>(m_rows.at(*m_offered).controls->layout());
        // indexOf() gives -1 while the label is in another row or in none, and insertWidget() then
        // moves it here. At 0 it is already in place.
        if (stack->indexOf(m_conflict) != 0)
            stack->insertWidget(0, m_conflict, 0, Qt::AlignRight);
    }
    m_conflict->setText(conflict ? u"That shortcut is already used by "_s + title(*conflict) + u'.' : QString());
    // Hidden while a new shortcut is being recorded, as the message concerns the previous attempt.
    m_conflict->setHidden(!conflict || recording.has_value());

    // In page order, as the rows.
    QStringList refused;
    const auto& refusals = coordinator.shortcutRefusals();
    // Walks the table instead of the refusals, whose own order need not match the page.
    for (const ShortcutRowText& text : rowTexts()) {
        if (const auto found = refusals.find(text.action); found != refusals.end())
            refused.append(refusalLine(text.action, found->second));
    }
    const QString lines = refused.join(u'\n');
    if (m_refusals->text() != lines)
        m_refusals->setText(lines);
    // A hidden label takes no space in the layout, so without refusals the first group starts at
    // the top.
    m_refusals->setHidden(refused.isEmpty());
}

}  // namespace corvane
