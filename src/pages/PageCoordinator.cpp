/*
 * Passes the page-facing interface on to an InvocationCoordinator. Queries and the toggle are
 * forwarded at the moment of the call and nothing is cached, so a page reads the current state
 * whenever a signal tells it to look again. The coordinator is held by reference and must outlive
 * this object.
 */
#include "pages/PageCoordinator.h"

#include "invocation/InvocationCoordinator.h"
#include "speech/DictationASR.h"
#include "speech/DictationFormatter.h"

namespace corvane {

QStringList PageCoordinator::keyLabels(ShortcutAction action) const
{
    // The default is worked out even when a shortcut is stored, as value_or takes its argument by
    // value.
    return shortcut(action).value_or(defaultShortcut(action)).keyLabels();
}

InvocationPageCoordinator::InvocationPageCoordinator(InvocationCoordinator& coordinator, QObject* parent)
    : PageCoordinator(parent), m_coordinator(coordinator)
{
    connect(&coordinator, &InvocationCoordinator::isListeningChanged, this, &PageCoordinator::listeningChanged);
    connect(&coordinator, &InvocationCoordinator::shortcutsChanged, this, &PageCoordinator::shortcutsChanged);
    // Recogniser and formatter share one signal, so a listener has to read both again.
    connect(&coordinator, &InvocationCoordinator::dictationASRChanged, this, &PageCoordinator::dictationChoiceChanged);
    connect(&coordinator, &InvocationCoordinator::dictationFormatterChanged, this,
            &PageCoordinator::dictationChoiceChanged);
}

bool InvocationPageCoordinator::isListening() const
{
    return m_coordinator.isListening();
}

PageCoordinator::Purpose InvocationPageCoordinator::purpose() const
{
    switch (m_coordinator.purpose()) {
    case InvocationCoordinator::Purpose::Dictation: return Purpose::Dictation;
    case InvocationCoordinator::Purpose::Idea: return Purpose::Idea;
    case InvocationCoordinator::Purpose::Task: return Purpose::Task;
    }
    // Reached only by a value outside the three cases; with no default label, a compiler that
    // checks enum switches can point out a new purpose.
    return Purpose::Dictation;
}

std::optional<Shortcut> InvocationPageCoordinator::shortcut(ShortcutAction action) const
{
    const auto& shortcuts = m_coordinator.shortcuts();
    const auto found = shortcuts.find(action);
    if (found == shortcuts.end())
        return std::nullopt;
    return found->second;
}

QString InvocationPageCoordinator::shortcutLabel() const
{
    return m_coordinator.shortcutLabel();
}

QString InvocationPageCoordinator::dictationASR() const
{
    return rawValue(m_coordinator.dictationASR());
}

QString InvocationPageCoordinator::dictationFormatter() const
{
    return rawValue(m_coordinator.dictationFormatter());
}

void InvocationPageCoordinator::toggleDictation()
{
    m_coordinator.toggleDictation();
}

}  // namespace corvane
