#pragma once

#include "foundation/Result.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace corvane {

class Clock;

// Puts a share or request link on the clipboard once the account has made it, as someone who clicked
// "Copy link" expects: within `deadline` or not at all, and never over something copied since the click.
// A link that comes later is not copied (the engine still keeps a share's slug, so the next click copies
// at once). Main thread only.
namespace LinkCopy {

// The user waits on a click: two table calls answer in well under a second, on a slow network in a few.
// The client's own 60 s transfer limit still ends the request itself.
inline constexpr std::chrono::seconds deadline{10};

enum class Outcome {
    Copied,      // the link is on the clipboard
    Failed,      // the account answered with an error
    TimedOut,    // no answer before the deadline
    Superseded,  // made, but the clipboard changed since the click: left as it is
};

struct Copy {
    Outcome outcome;
    std::optional<QUrl> link;  // the link when it was made in time, copied or not
    QString detail;            // for the log when it failed

    [[nodiscard]] bool copied() const { return outcome == Outcome::Copied; }
};

// The texts every place that copies a link shows.
inline const QString making = QStringLiteral("Creating link…");
inline const QString failed = QStringLiteral("Couldn't create the link. Check your connection and try again.");
inline const QString superseded =
    QStringLiteral("Link not copied: you copied something else meanwhile. Copy it again to use it.");

// Awaits `making` against the deadline on `clock` and copies its link when the clipboard still holds
// what it held at the call. Call it at the click: the clipboard is watched from then on.
[[nodiscard]] QCoro::Task<Copy> copyWhenMade(Clock& clock, QCoro::Task<Result<QUrl>> making);

}  // namespace LinkCopy

}  // namespace corvane
