#pragma once

#include "backend/LinkCopy.h"
#include "ui/CopyLink.h"
#include "ui/ModalCenter.h"

#include <QCoroTask>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

namespace corvane {

class CorvaneButton;
class CorvaneField;
class ModalActions;
class ThemedLabel;

// The form that makes a request link: the user names it, the link is made in the account, copied
// and shown; not copied over something the user copied while it was made, and no longer waited for
// after CopyLink's deadline, which the form says. Every try of one form makes the same link, so trying
// again never makes a second one, and a link made after the wait is shown when it comes (adopt). A
// creation still ends (link made, copied, list reloaded) when the sheet is closed meanwhile: `create`
// belongs to what outlives the sheet.
class RequestSheet final : public QWidget {
    Q_OBJECT

public:
    // Makes this form's link: the page binds it to one slug for the form's whole life.
    using Create = std::function<QCoro::Task<LinkCopy::Copy>(QString title)>;

    RequestSheet(Create create, std::function<void()> onCreated, DismissModal dismiss, QWidget* parent = nullptr);

    // The sheet's action and Return in the field: nothing for a blank name or while one runs.
    QCoro::Task<> create();
    // The link of a try no longer waited for was made after all: shown (not copied) unless a try runs,
    // which then ends with it itself.
    void adopt(const QUrl& link);
    // Renames this form's link in the account: an adopted link whose tries sent different titles is
    // given the last one, whichever of them the account took last.
    void setRename(std::function<void(const QString& title)> rename) { m_rename = std::move(rename); }

    [[nodiscard]] bool working() const { return m_working; }
    [[nodiscard]] const std::optional<QUrl>& link() const { return m_link; }
    [[nodiscard]] bool copied() const { return m_linkState == LinkState::Copied; }
    [[nodiscard]] const std::optional<QString>& error() const { return m_error; }
    [[nodiscard]] CorvaneField* nameField() const { return m_name; }
    [[nodiscard]] ModalActions* actions() const { return m_actions; }
    [[nodiscard]] ThemedLabel* errorLabel() const { return m_errorLabel; }
    [[nodiscard]] ThemedLabel* confirmation() const { return m_confirmation; }
    [[nodiscard]] ThemedLabel* linkLabel() const { return m_linkLabel; }
    [[nodiscard]] CorvaneButton* doneButton() const { return m_done; }

    static constexpr qreal width = 440;
    static constexpr qreal linkPointSize = 12.5;
    static constexpr int linkPadding = 10;

private:
    void apply();
    void agreeOnTitle();

    Create m_create;
    std::function<void(const QString& title)> m_rename;
    std::function<void()> m_onCreated;
    // The titles the tries sent, the last one last: the link carries one of them, never what the field
    // says since.
    QStringList m_sent;
    DismissModal m_dismiss;
    bool m_working = false;
    std::optional<QUrl> m_link;
    LinkState m_linkState = LinkState::Idle;  // once made: copied, superseded or made late
    std::optional<QString> m_error;
    QWidget* m_form;
    CorvaneField* m_name;
    ThemedLabel* m_errorLabel;
    ModalActions* m_actions;
    QWidget* m_created;
    ThemedLabel* m_confirmation;
    ThemedLabel* m_linkLabel;
    CorvaneButton* m_done;
};

// The modal that renames a request link: it opens on the title as stored, and saves it trimmed, never
// empty, only when it was changed; the sheet closes at once and the page renames and reloads afterwards.
class RenameRequestSheet final : public QWidget {
    Q_OBJECT

public:
    RenameRequestSheet(const QString& name, std::function<void(const QString& title)> save, DismissModal dismiss,
                       QWidget* parent = nullptr);

    void done();
    [[nodiscard]] CorvaneField* nameField() const { return m_name; }
    [[nodiscard]] ModalActions* actions() const { return m_actions; }

private:
    std::function<void(const QString& title)> m_save;
    DismissModal m_dismiss;
    CorvaneField* m_name;
    QString m_filledName;  // as the field gave it back when filled
    ModalActions* m_actions;
};

}  // namespace corvane
