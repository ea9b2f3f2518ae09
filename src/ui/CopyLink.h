#pragma once

#include <QCoreApplication>
#include <QString>

namespace corvane {

// Where the last "Copy link" of a place stands.
enum class LinkState {
    Idle,
    Making,      // the account is making the link
    Copied,      // on the clipboard
    Failed,      // the account answered with an error
    TimedOut,    // no answer by the deadline: the link may still be made
    Superseded,  // made, but the user copied something else since the click
    Ready,       // made after the deadline: kept for the next copy, not copied
};

// The words every place says about a share or request link the user asked for, for each state of it.
// How the link is waited for and copied lives beside the sync engine (backend/LinkCopy); the kit
// says it and draws it (LinkNote). Main thread only.
class CopyLink {
    Q_DECLARE_TR_FUNCTIONS(CopyLink)

public:
    CopyLink() = delete;

    // The one wording of each message. While made:
    [[nodiscard]] static QString making();
    // The button's help right after a copy:
    [[nodiscard]] static QString copied();
    // The few words beside a button, for the states that have some (Idle and Copied have none):
    [[nodiscard]] static QString note(LinkState state);
    // What happened, in one sentence:
    [[nodiscard]] static QString what(LinkState state);
    // What happened and what to do, at a copy-link button:
    [[nodiscard]] static QString sentence(LinkState state);
    // What happened, where the link can be copied again later from the recordings page (the message
    // that ends a recording):
    [[nodiscard]] static QString later(LinkState state);
};

}  // namespace corvane
