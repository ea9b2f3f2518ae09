#pragma once

#include "backend/LinkCopy.h"
#include "ui/CopyLink.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>

class QWidget;

namespace corvane {

class Clock;
class LinkNote;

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
    QCoro::Task<> copy(std::function<LinkCopy::Making()> make);
    // The same road for a link that is opened: `use` gets what the account answered by the deadline (the
    // link, or its failure, which the note says); past it nothing is opened and the note says there is
    // no answer yet. Nothing while a link is being made.
    QCoro::Task<> open(std::function<LinkCopy::Making()> make, std::function<void(const Result<QUrl>& made)> use);

    [[nodiscard]] LinkState state() const { return m_state; }
    // The note beside the button now; null for Idle and Copied, or while detached.
    [[nodiscard]] LinkNote* note() const;

private:
    [[nodiscard]] LinkCopy::Late lateFor(quint64 item);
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
