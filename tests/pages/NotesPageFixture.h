/*
 * Gives the notes page tests a store on a temporary folder and a view over it, with the slow or
 * outside parts replaced by things the test controls. A test calls openStore(), saves notes made
 * by note(), and then calls makeView(); files written with leave() are read by the next
 * openStore(). Requests for summaries and transcripts stay suspended until the test sets the
 * matching reply.
 */
#pragma once

#include "PagesFixture.h"

#include "foundation/Defaults.h"
#include "foundation/Json.h"
#include "notetaker/FakeLiveNote.h"
#include "notetaker/MeetingStore.h"
#include "pages/NotetakerView.h"
#include "support/Async.h"

#include <QDir>
#include <QFile>
#include <QLabel>

namespace corvane::test {

// A real notes store on a temporary folder, a fake sync engine, a manual clock and a fake notetaker.
// Summaries wait for the test to answer them; copies land in `copies`, opened links in `opened`.
class NotesPageFixture : public PagesFixture {
protected:
    using Record = MeetingStore::Record;

    Defaults defaults{root.filePath(QStringLiteral("defaults.json"))};
    FakeLiveNote control;
    // Held by pointer so that openStore() can replace it as a new start of the program would. A
    // view keeps working on the store it was made with, so make views after the last openStore().
    std::unique_ptr<MeetingStore> store;
    std::vector<OneShot<Result<QString>>> summaryReplies;
    std::vector<OneShot<Result<QList<TranscriptLine>>>> transcriptionReplies;
    QStringList copies;
    QList<QUrl> opened;

    [[nodiscard]] QString notesRoot() const { return folder(QStringLiteral("Meetings")); }
    [[nodiscard]] QString notePath(const QString& id) const { return notesRoot() + u'/' + id + QStringLiteral("/note.json"); }

    MeetingStore& openStore()
    {
        MeetingStore::Services services{sync, defaults, &clock, nullptr, {}, {}, {}};
        services.summarize = [this](SummaryInput) -> QCoro::Task<Result<QString>> {
            OneShot<Result<QString>> reply;
            // The copy pushed to the list and the one awaited here share their state, which is how
            // a set() from the test resumes this coroutine. After the suspension just the local
            // reply is used, not the captured pointer.
            summaryReplies.push_back(reply);
            co_return co_await reply.wait();
        };
        services.transcribe = [this](QString) -> QCoro::Task<Result<QList<TranscriptLine>>> {
            OneShot<Result<QList<TranscriptLine>>> reply;
            transcriptionReplies.push_back(reply);
            co_return co_await reply.wait();
        };
        // Links come from the fake sync engine, so a test picks the outcome through
        // sync.shareLink.
        services.link = [this](SyncKind kind, QString id) { return sync.link(kind, std::move(id)); };
        store = std::make_unique<MeetingStore>(services, notesRoot());
        return *store;
    }

    [[nodiscard]] SummaryTab::Services services()
    {
        return {clock, [this](const QString& text) { copies << text; }, [this](const QUrl& url) { opened << url; }};
    }

    // An ended note started `minutesAgo` before now, with a transcript of (start, text) lines.
    static Record note(const QString& id, const QString& title, qint64 minutesAgo,
                       const QList<std::pair<double, QString>>& lines = {})
    {
        Record made;
        made.id = id;
        made.title = title;
        made.startedAt = QDateTime::currentDateTime().addSecs(-minutesAgo * 60);
        // Cuts the start to a whole second.
        made.startedAt = made.startedAt.addMSecs(-made.startedAt.time().msec());
        // The end is ten minutes after the start whatever minutesAgo is, so a value of 10 ends
        // about now and a smaller one ends later than now.
        made.endedAt = made.startedAt.addSecs(600);
        made.duration = 600;
        // Without lines the transcript stays unset, which differs from a transcript that is an
        // empty list.
        if (!lines.isEmpty()) {
            QList<TranscriptSegment> segments;
            for (const auto& [start, text] : lines)
                segments.append(TranscriptSegment::make(Speaker::Others, start, text));
            made.transcript = segments;
        }
        return made;
    }

    // Writes a note file as an earlier run left it; the store lists it once opened.
    void leave(const Record& record)
    {
        // The store is bypassed, so one that is already open isn't told of this file.
        QDir().mkpath(notesRoot() + u'/' + record.id);
        QFile file(notePath(record.id));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(record.encodedFile());
    }

    [[nodiscard]] std::unique_ptr<NotetakerView> makeView()
    {
        auto view = std::make_unique<NotetakerView>(*store, control, services());
        showPage(*view);
        return view;
    }

    // The texts of the labels a widget shows.
    static QStringList labelTexts(const QWidget* widget)
    {
        QStringList texts;
        // Searches descendants at every depth, hidden labels included.
        for (const QLabel* label : widget->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                texts << label->text();
        return texts;
    }
    static MeetingRow* builtRow(const NotetakerView& view, const QString& id)
    {
        // Content that isn't day groups, such as the empty state, has no rows to build, and the
        // lookup below goes ahead without it.
        if (auto* rows = qobject_cast<DayGroups*>(view.content()))
            rows->ensureBuilt(rows->itemCount());
        return view.row(id);
    }
    static QString preview(const NotetakerView& view, const QString& id)
    {
        MeetingRow* row = builtRow(view, id);
        // An empty string means either no row or a row without a second line; check the row itself
        // where the difference matters.
        return row && row->text()->secondLine() ? row->text()->secondLine()->text() : QString();
    }
};

}  // namespace corvane::test
