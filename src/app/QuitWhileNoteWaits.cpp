#include "app/QuitWhileNoteWaits.h"

#include "notetaker/MeetingStore.h"
#include "ui/Confirmation.h"

#include <QPointer>
#include <QWidget>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace corvane {

QString quitWhileNoteWaitsTitle(qsizetype notes)
{
    return notes == 1 ? u"A note is waiting for room on the disk"_s
                      : u"%1 notes are waiting for room on the disk"_s.arg(notes);
}

QString quitWhileNoteWaitsMessage(const QString& firstTitle, qsizetype notes)
{
    const QString which = notes == 1 ? u"\u201C%1\u201D isn't saved yet"_s.arg(firstTitle)
                                     : u"\u201C%1\u201D and %2 more aren't saved yet"_s.arg(firstTitle).arg(notes - 1);
    return which + u": there's no room left on the disk. Make some room and wait: Corvane saves "_s
           + (notes == 1 ? u"it"_s : u"them"_s)
           + u" as soon as there's room. If you quit now, the recording is kept, but the transcript and your "
             u"thoughts may be lost."_s;
}

namespace {

// The window goes into the window manager's layer of windows kept above (where the notes panel is), or
// back: its flags change on the shown window, which would be hidden and made again by setWindowFlags.
void keepAbove(QWidget& window, bool above)
{
    const Qt::WindowFlags flags = window.windowFlags().setFlag(Qt::WindowStaysOnTopHint, above);
    if (flags == window.windowFlags())
        return;
    window.overrideWindowFlags(flags);
    if (QWindow* handle = window.windowHandle())
        handle->setFlags(flags);
}

}  // namespace

void askBeforeQuit(QWidget* window, const MeetingStore& notes, const std::function<void()>& showWindow,
                   std::function<void()> quit, const std::function<bool(const QString& id)>& losesNothing)
{
    QList<MeetingStore::Record> waiting = notes.waitingForRoom();
    if (losesNothing)
        waiting.removeIf([&](const MeetingStore::Record& note) { return losesNothing(note.id); });
    if (waiting.isEmpty() || !window) {
        quit();
        return;
    }
    if (Confirmation::pending(window))
        return;  // already asked
    if (showWindow)
        showWindow();
    // A question asked behind the notes panel, which stays above every other window, is not seen: the
    // window stays above it too until it is answered.
    const bool wasAbove = window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    keepAbove(*window, true);
    window->raise();
    QPointer<QWidget> asked(window);
    Confirmation::ask(window, quitWhileNoteWaitsTitle(waiting.size()),
                      quitWhileNoteWaitsMessage(waiting.first().title, waiting.size()), u"Quit Anyway"_s,
                      std::move(quit),
                      [asked, wasAbove] {
                          if (asked)
                              keepAbove(*asked, wasAbove);
                      },
                      u"Wait"_s);
}

}  // namespace corvane
