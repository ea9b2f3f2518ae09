#pragma once

#include "foundation/Result.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace corvane {

class Clock;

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

// Copying a share or request link once the account has made it, as someone who clicked "Copy link"
// expects: within `deadline` or not at all, and never over something copied since the click. A link that
// comes later is not copied; whoever asked hears of it through `Late` (the engine keeps a share's slug,
// so the next click copies at once). Also the words every place says about it. Main thread only.
class CopyLink {
    Q_DECLARE_TR_FUNCTIONS(CopyLink)

public:
    CopyLink() = delete;

    // The user waits on a click: two table calls answer in well under a second, on a slow network in a few.
    // The client's own 60 s transfer limit still ends the request itself.
    static constexpr std::chrono::seconds deadline{10};

    enum class Outcome { Copied, Failed, TimedOut, Superseded };

    struct Copy {
        Outcome outcome;
        std::optional<QUrl> link;  // the link when it was made in time, copied or not
        QString detail;            // for the log when it was not copied

        [[nodiscard]] bool copied() const { return outcome == Outcome::Copied; }
    };

    using Making = QCoro::Task<Result<QUrl>>;
    // What a making that outlived the deadline ended with, once it ends.
    using Late = std::function<void(const Result<QUrl>& made)>;

    // Awaits `making` against the deadline on `clock` and copies its link when the clipboard still holds
    // what it held at the call. Call it at the click: the clipboard is watched from then on. Anything
    // but a copy is logged as "sync: <what>: <why>".
    [[nodiscard]] static QCoro::Task<Copy> whenMade(Clock& clock, Making making, QString what, Late late = {});
    // The same wait for a link that is opened instead of copied: the making's result when it came by
    // the deadline, none when it did not (logged as "sync: <what>: <why>", as a failure is).
    [[nodiscard]] static QCoro::Task<std::optional<Result<QUrl>>> within(Clock& clock, Making making, QString what,
                                                                         Late late = {});

    [[nodiscard]] static LinkState stateOf(Outcome outcome);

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
    [[nodiscard]] static QString later(Outcome outcome);
};

}  // namespace corvane
