#include "backend/LinkCopy.h"

#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"

#include <QClipboard>
#include <QGuiApplication>

#include <memory>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

QClipboard* linkClipboard()
{
    // Without a GUI application (a command-line tool, a unit test of the core) there is none.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

using LinkRace = OneShot<std::optional<Result<QUrl>>>;

// Hands the making's result to the race, or, when the deadline decided it already, to `late`.
QCoro::Task<> settleLinkMaking(LinkCopy::Making making, LinkRace race, QString what, LinkCopy::Late late)
{
    Result<QUrl> made = co_await std::move(making);
    if (!race.isSet()) {
        race.set(std::optional<Result<QUrl>>(std::move(made)));
        co_return;
    }
    Log::info(made.ok() ? u"sync: %1: made after the deadline"_s.arg(what)
                        : u"sync: %1: failed after the deadline: %2"_s.arg(what, made.error().detail));
    if (late)
        late(made);
}

}  // namespace

QCoro::Task<std::optional<Result<QUrl>>> LinkCopy::within(Clock& clock, Making making, QString what, Late late)
{
    LinkRace race;
    const Clock::TimerId timer = clock.schedule(deadline, nullptr, [race] { race.set(std::nullopt); });
    // Runs on by itself: QCoro cannot cancel it, and what it makes is still the user's link.
    settleLinkMaking(std::move(making), race, what, std::move(late));
    std::optional<Result<QUrl>> made = co_await race.wait();
    if (made)
        clock.cancel(timer);
    if (!made)
        Log::error(u"sync: %1: no link within %2 s"_s.arg(what).arg(deadline.count()));
    else if (!made->ok())
        Log::error(u"sync: %1: %2"_s.arg(what, made->error().detail));
    co_return made;
}

QCoro::Task<LinkCopy::Copy> LinkCopy::whenMade(Clock& clock, Making making, QString what, Late late)
{
    // Anything put on the clipboard from here on, by this program or another, is the user's latest copy.
    auto changed = std::make_shared<bool>(false);
    auto watch = std::make_unique<QObject>();
    if (QClipboard* board = linkClipboard()) {
        QObject::connect(board, &QClipboard::changed, watch.get(), [changed](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard)
                *changed = true;
        });
    }
    LinkRace race;
    const Clock::TimerId timer = clock.schedule(deadline, nullptr, [race] { race.set(std::nullopt); });
    // Runs on by itself: QCoro cannot cancel it, and what it makes is still the user's link.
    settleLinkMaking(std::move(making), race, what, std::move(late));
    const std::optional<Result<QUrl>> made = co_await race.wait();
    if (made)
        clock.cancel(timer);

    Copy copy{Outcome::Copied, std::nullopt, {}};
    QClipboard* board = linkClipboard();
    if (!made) {
        copy = {Outcome::TimedOut, std::nullopt, u"no link within %1 s"_s.arg(deadline.count())};
    } else if (!made->ok()) {
        copy = {Outcome::Failed, std::nullopt, made->error().detail};
    } else if (*changed || !board) {
        copy = {board ? Outcome::Superseded : Outcome::Failed, made->value(),
                board ? u"the clipboard changed since the click"_s : u"no clipboard"_s};
    } else {
        watch.reset();  // our own copy below is not the user's
        board->clear();
        board->setText(made->value().toString(QUrl::FullyEncoded));
        copy.link = made->value();
    }
    if (!copy.copied())
        Log::error(u"sync: %1: %2"_s.arg(what, copy.detail));
    co_return copy;
}

LinkState LinkCopy::stateOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Copied:
        return LinkState::Copied;
    case Outcome::Superseded:
        return LinkState::Superseded;
    case Outcome::TimedOut:
        return LinkState::TimedOut;
    case Outcome::Failed:
        break;
    }
    return LinkState::Failed;
}

}  // namespace corvane
