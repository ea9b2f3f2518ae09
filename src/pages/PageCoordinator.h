#pragma once

#include "foundation/ShortcutAction.h"
#include "invocation/Shortcut.h"

#include <QObject>
#include <QString>

#include <optional>

namespace corvane {

class InvocationCoordinator;

// What the record pages read from and ask of the invocation coordinator; a narrow seam so the pages
// can be shown over a stand-in.
class PageCoordinator : public QObject {
    Q_OBJECT

public:
    enum class Purpose { Dictation, Idea, Task };

    using QObject::QObject;

    [[nodiscard]] virtual bool isListening() const = 0;
    // What the running (or last) capture is for.
    [[nodiscard]] virtual Purpose purpose() const = 0;
    // The user's shortcut of an action; nullopt when none is stored.
    [[nodiscard]] virtual std::optional<Shortcut> shortcut(ShortcutAction action) const = 0;
    // The push-to-talk keys as one line of text.
    [[nodiscard]] virtual QString shortcutLabel() const = 0;
    // Raw values of the chosen recogniser and formatter.
    [[nodiscard]] virtual QString dictationASR() const = 0;
    [[nodiscard]] virtual QString dictationFormatter() const = 0;
    // Starts a hands-free dictation, or sends the running one.
    virtual void toggleDictation() = 0;

    // The key caps of an action's shortcut: the stored one, else the action's default.
    [[nodiscard]] QStringList keyLabels(ShortcutAction action) const;

Q_SIGNALS:
    void listeningChanged();
    void shortcutsChanged();
    void dictationChoiceChanged();
};

// The seam over the application's coordinator.
class InvocationPageCoordinator final : public PageCoordinator {
    Q_OBJECT

public:
    explicit InvocationPageCoordinator(InvocationCoordinator& coordinator, QObject* parent = nullptr);

    [[nodiscard]] bool isListening() const override;
    [[nodiscard]] Purpose purpose() const override;
    [[nodiscard]] std::optional<Shortcut> shortcut(ShortcutAction action) const override;
    [[nodiscard]] QString shortcutLabel() const override;
    [[nodiscard]] QString dictationASR() const override;
    [[nodiscard]] QString dictationFormatter() const override;
    void toggleDictation() override;

private:
    InvocationCoordinator& m_coordinator;
};

}  // namespace corvane
