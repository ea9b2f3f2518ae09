#pragma once

#include "foundation/Result.h"
#include "ui/CopyLink.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace corvane {

class Clock;

// How a share or request link the user asked for is waited for and copied, as someone who clicked
// "Copy link" expects: within `deadline` or not at all, and never over something copied since the click.
// A link that comes later is not copied; whoever asked hears of it through `Late` (the engine keeps a
// share's slug, so the next click copies at once). Every place that makes a link on a click comes here;
// the interface kit's CopyLink says what happened. Main thread only.
class LinkCopy {
public:
    LinkCopy() = delete;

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
};

}  // namespace corvane
