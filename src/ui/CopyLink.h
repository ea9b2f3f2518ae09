#pragma once

#include "foundation/Result.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace corvane {

class Clock;
class LinkNote;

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

// The copy-link control of one place (a media row, a note's row or page, a request fold): one link at a
// time, the place's button and the note beside it drawn for each state, each outcome cleared after its
// own time (a later copy does not extend an earlier one), and a link made after the deadline said while
// the note about it is still up.
class CopyLinkControl final : public QObject {
    Q_OBJECT

public:
    // How a place draws the state. Each part may be left out.
    struct Parts {
        std::function<void(const QString& symbol)> symbol;  // the button's symbol: "checkmark" or "link"
        QWidget* button = nullptr;                          // takes the help as its tooltip
        QString help;                                       // the help while nothing was just copied
        std::function<void(LinkNote* note)> placeNote;      // puts a new note beside the button
        std::function<void(bool pinned)> pin;               // keeps the button in view while it has news
    };

    static constexpr std::chrono::milliseconds copiedFor{1500};
    static constexpr std::chrono::milliseconds saidFor{6000};  // long enough to read the sentence

    // what: the link's name in the log ("link", "note link", "request").
    CopyLinkControl(Clock& clock, QString what, QObject* parent = nullptr);

    // The place made its widgets (again): the state is drawn on them now.
    void attach(Parts parts);
    // The place's widgets went; the state is kept for the next attach.
    void detach();
    // The place shows another item: Idle, and what is still on its way for the earlier one changes nothing.
    void reset();

    // Copies the link `make` makes; nothing while one is being made (the one on its way is the same).
    QCoro::Task<> copy(std::function<CopyLink::Making()> make);

    [[nodiscard]] LinkState state() const { return m_state; }
    // The note beside the button now; null for Idle and Copied, or while detached.
    [[nodiscard]] LinkNote* note() const;

private:
    void show(LinkState state);
    void clearAfter(std::chrono::milliseconds delay, LinkState state);

    Clock& m_clock;
    QString m_what;
    Parts m_parts;
    bool m_attached = false;
    QPointer<LinkNote> m_note;
    LinkState m_state = LinkState::Idle;
    quint64 m_item = 0;  // which item the place shows: counts resets
};

}  // namespace corvane
