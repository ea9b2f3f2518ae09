/*
 * Turns the state of a link copy into translated text, from a few words beside a button to a
 * sentence with advice. The sentence from what() is the base that sentence() and later() extend,
 * so rewording it changes them too. The switches have no default case, which lets the compiler
 * warn when a new LinkState is not handled.
 */
#include "ui/CopyLink.h"

using namespace Qt::StringLiterals;

namespace corvane {

QString CopyLink::making()
{
    return tr("Creating link…");
}

QString CopyLink::copied()
{
    return tr("Link copied");
}

QString CopyLink::note(LinkState state)
{
    switch (state) {
    case LinkState::Making:
        return making();
    case LinkState::Failed:
        return tr("Couldn't create the link");
    case LinkState::TimedOut:
        return tr("No answer yet");
    case LinkState::Superseded:
        return tr("Link not copied");
    case LinkState::Ready:
        return tr("Link ready");
    case LinkState::Idle:
    case LinkState::Copied:
        break;
    }
    return {};
}

QString CopyLink::what(LinkState state)
{
    switch (state) {
    case LinkState::Making:
        return making();
    case LinkState::Copied:
        // copied() carries no full stop because it also stands alone as a label; here it becomes
        // "Link copied."
        return copied() + u'.';
    case LinkState::Failed:
        return tr("Couldn't create the link.");
    case LinkState::TimedOut:
        // Not a failure: the account may still make it, and a retry gets that same link.
        return tr("No answer from your account yet.");
    case LinkState::Superseded:
        return tr("Link not copied: you copied something else meanwhile.");
    case LinkState::Ready:
        return tr("The link came after the wait and was not copied.");
    case LinkState::Idle:
        break;
    }
    return {};
}

QString CopyLink::sentence(LinkState state)
{
    switch (state) {
    case LinkState::Failed:
        return what(state) + u' ' + tr("Check your connection and try again.");
    case LinkState::TimedOut:
        return what(state) + u' ' + tr("Try again in a moment: you'll get the same link, not a second one.");
    case LinkState::Superseded:
    case LinkState::Ready:
        return what(state) + u' ' + tr("Copy it again to use it.");
    case LinkState::Idle:
    case LinkState::Making:
    case LinkState::Copied:
        // These states have no advice to add and return the bare text of what(), which is empty
        // for Idle.
        break;
    }
    return what(state);
}

QString CopyLink::later(LinkState state)
{
    // Copied is the one state where the link can be pasted at once, so it gets its own ending;
    // TimedOut, for example, reads "No answer from your account yet. Copy it later in Recording."
    if (state == LinkState::Copied)
        return copied() + u". "_s + tr("Paste it anywhere.");
    return what(state) + u' ' + tr("Copy it later in Recording.");
}

}  // namespace corvane
