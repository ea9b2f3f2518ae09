#include "backend/LinkCopy.h"

#include "foundation/Async.h"
#include "foundation/Clock.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QObject>

#include <memory>

using namespace Qt::StringLiterals;

namespace corvane::LinkCopy {

namespace {

QClipboard* clipboard()
{
    // Without a GUI application (a command-line tool, a unit test of the core) there is none.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

}  // namespace

QCoro::Task<Copy> copyWhenMade(Clock& clock, QCoro::Task<Result<QUrl>> making)
{
    // Anything put on the clipboard from here on, by this program or another, is the user's latest copy.
    auto changed = std::make_shared<bool>(false);
    auto watch = std::make_unique<QObject>();
    if (QClipboard* board = clipboard()) {
        QObject::connect(board, &QClipboard::changed, watch.get(), [changed](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard)
                *changed = true;
        });
    }
    const std::optional<Result<QUrl>> made = co_await raceWithDeadline(clock, deadline, std::move(making), {});
    if (!made)
        co_return Copy{Outcome::TimedOut, std::nullopt, u"no link within %1 s"_s.arg(deadline.count())};
    if (!made->ok())
        co_return Copy{Outcome::Failed, std::nullopt, made->error().detail};
    const QUrl link = made->value();
    QClipboard* board = clipboard();
    if (*changed || !board)
        co_return Copy{board ? Outcome::Superseded : Outcome::Failed, link,
                       board ? u"the clipboard changed since the click"_s : u"no clipboard"_s};
    watch.reset();  // our own copy below is not the user's
    board->clear();
    board->setText(link.toString(QUrl::FullyEncoded));
    co_return Copy{Outcome::Copied, link, {}};
}

}  // namespace corvane::LinkCopy
