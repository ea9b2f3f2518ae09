/*
 * Gives the media page tests their surroundings: real libraries in a temporary data folder, over
 * fake sync, workspace and coordinator objects and a clock that moves only when told to. A test
 * makes records with record(), passes them to open(), which writes the index before building the
 * library over it, then acts and reads what the fakes logged. Transcripts and summaries come from
 * coroutines steered by two fields, and held ones wait on gates in a shared list until a test or
 * TearDown() sets them. MediaWindow adds a top-level window for tests that need modal sheets.
 */
#pragma once

#include "foundation/Async.h"
#include "foundation/AtomicFile.h"
#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "foundation/Json.h"
#include "library/MediaLibrary.h"
#include "library/MediaPaths.h"
#include "pages/MediaPageCoordinator.h"
#include "support/FakeSyncEngine.h"
#include "support/FakeWorkspace.h"
#include "support/TemporaryRoot.h"
#include "ui/ModalCenter.h"
#include "ui/ModalLayer.h"
#include "ui/Motion.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QMenu>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <memory>
#include <vector>

// Failures show strings as text (unless a fixture included beside this one already does).
#ifndef CORVANE_TEST_PRINTS_QSTRING
inline void PrintTo(const QString& text, std::ostream* stream)
{
    *stream << '"' << text.toStdString() << '"';
}
#endif

namespace corvane::test {

// The application as the media pages see it; the test sets what it reports and reads what was asked.
class FakeMediaPageCoordinator final : public MediaPageCoordinator {
public:
    RecordingState state = RecordingState::Idle;
    // Holds only what a test puts in. For an action without an entry shortcut() answers nullopt,
    // which leaves the choice of a default to the caller.
    std::map<ShortcutAction, Shortcut> shortcuts;
    QSet<QString> tooLarge;  // "kind/id"
    // Grows in call order and is not emptied here, so a test that checks several cases clears it
    // between them.
    QStringList calls;       // "runCapture 2", "toggleRecording", "captureVersion <id>", …

    void runCapture(ShortcutAction action) override { calls.append(QStringLiteral("runCapture ") + rawValue(action)); }
    [[nodiscard]] RecordingState recordingState() const override { return state; }
    void toggleRecording() override { calls.append(QStringLiteral("toggleRecording")); }
    [[nodiscard]] QString screenshotFolder() const override { return QStringLiteral("/shots"); }
    [[nodiscard]] QString recordingFolder() const override { return QStringLiteral("/movies"); }
    void captureVersion(const QString& id) override { calls.append(QStringLiteral("captureVersion ") + id); }
    void recordVersion(const QString& id) override { calls.append(QStringLiteral("recordVersion ") + id); }
    void uploadScreenshotVersion(const QString& id) override { calls.append(QStringLiteral("uploadScreenshotVersion ") + id); }
    void uploadVersion(const QString& id) override { calls.append(QStringLiteral("uploadVersion ") + id); }
    [[nodiscard]] std::optional<Shortcut> shortcut(ShortcutAction action) const override
    {
        const auto found = shortcuts.find(action);
        return found == shortcuts.end() ? std::nullopt : std::optional(found->second);
    }
    [[nodiscard]] bool isTooLarge(SyncKind kind, const QString& id) const override
    {
        // The key is the kind's raw value, a slash and the id, such as "recording/" followed by
        // the id. A test that fills the set has to build its keys the same way.
        return tooLarge.contains(rawValue(kind) + u'/' + id);
    }

    void setState(RecordingState next)
    {
        // Stored before the signal goes out, because listeners ask recordingState() while it is
        // being delivered. Setting the field directly would change the answer without telling
        // anyone.
        state = next;
        Q_EMIT recordingStateChanged();
    }
};

// A temporary data folder, real media libraries over fakes of their services, and the fake seam.
// Transcripts and summaries answer at once with success or failure, or wait until released.
class MediaPagesFixture : public WithTemporaryRoot {
protected:
    enum class Answer { Succeed, Fail, Hold };

    FakeSyncEngine sync;
    // Its path needs the temporary root, which belongs to a base class and so exists before this
    // initialiser runs.
    Defaults defaults{root.path() + QStringLiteral("/defaults.json")};
    FakeWorkspace workspace;
    // A fixed start time keeps dates repeatable. Records are dated back from it, so one made 5
    // minutes ago is from 09:10.
    ManualClock clock{QDateTime(QDate(2026, 3, 4), QTime(9, 15), Qt::UTC)};
    FakeMediaPageCoordinator coordinator;
    Answer transcripts = Answer::Succeed;
    Answer summaries = Answer::Succeed;
    // Copies of the gates that held coroutines wait on. Setting a copy wakes the waiter, so
    // whoever takes the list over can release the work without knowing the coroutine.
    std::vector<OneShot<bool>> held;
    QByteArray m_dataHome;

    void SetUp() override
    {
        // Animations are switched off for the whole process, so widgets reach their final state at
        // once. TearDown() has to switch them on again.
        Motion::setEnabled(false);
        // Deleted items go to a trash of the test's own.
        m_dataHome = qgetenv("XDG_DATA_HOME");
        // The desktop trash lies below XDG_DATA_HOME, so this has to be set before a test deletes
        // anything. trashed() reads the same folder.
        qputenv("XDG_DATA_HOME", (root.path() + QStringLiteral("/xdg-data")).toUtf8());
        QDir().mkpath(root.path() + QStringLiteral("/xdg-data"));
        // No automatic transcripts or summaries: each test starts what it shows.
        defaults.set(QStringLiteral("recording.transcribe"), false);
        defaults.set(QStringLiteral("recording.summarize"), false);
    }
    void TearDown() override
    {
        // The list is swapped out before the loop, so a coroutine that resumes and adds a new gate
        // can't disturb the iteration. False ends the waiting work as cancelled while the fixture
        // it refers to still exists.
        for (const OneShot<bool>& gate : std::exchange(held, {}))
            gate.set(false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Motion::setEnabled(true);
        // A null value means that the variable was not set before the test. It is then removed
        // again and not left behind as an empty one.
        m_dataHome.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", m_dataHome);
    }
    [[nodiscard]] QStringList trashed() const
    {
        return QDir(root.path() + QStringLiteral("/xdg-data/Trash/files")).entryList(QDir::Files);
    }

    // Writes the index of a kind and opens its library over it, as at start-up.
    std::unique_ptr<MediaLibrary> open(MediaKind kind, const QList<MediaRecord>& records = {})
    {
        QJsonArray index;
        for (const MediaRecord& record : records)
            index.append(record.toJson());
        const QString path = MediaPaths::indexPath(kind);
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(writeFileAtomically(path, json::encode(index, json::Format::Compact)).ok());
        MediaLibraryServices services{defaults, workspace, clock, sync};
        // The arguments are ignored: the answer depends only on the transcripts field, as the one
        // below depends only on summaries.
        services.transcribe = [this](QString) { return transcript(); };
        services.summarize = [this](QString, std::optional<QString>, QList<TranscriptLine>) { return summary(); };
        return std::make_unique<MediaLibrary>(kind, services);
    }

    // A record whose file is in the account (so no refresh drops it), dated minutes before now.
    MediaRecord record(MediaKind kind, const QString& name, int minutesAgo = 0)
    {
        MediaRecord made;
        made.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        made.date = wholeSecondsUTC(clock.now().addSecs(-60 * minutesAgo));
        made.path = root.path() + (kind == MediaKind::Recording ? QStringLiteral("/Movies/") : QStringLiteral("/Shots/")) +
                    name;
        sync.putInCloud(kind == MediaKind::Recording ? SyncKind::Recording : SyncKind::Screenshot, made.id,
                        made.current().file, QByteArray("in the account"));
        return made;
    }

    static MediaVersion version(const QString& file, const QDateTime& date)
    {
        MediaVersion made;
        made.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        made.date = date;
        made.file = file;
        made.name = file;
        return made;
    }

    QString makeFile(const QString& path, const QByteArray& bytes = "media")
    {
        EXPECT_TRUE(writeFileAtomically(path, bytes).ok()) << path.toStdString();
        return path;
    }

    // Runs four rounds because handling one event may post the next. Objects given to
    // deleteLater() are deleted in a step of their own, as processEvents() leaves them alone
    // outside a running event loop. Work on other threads is not waited for, so tests use QTRY
    // checks or qWaitFor() for that.
    static void settle()
    {
        for (int round = 0; round < 4; ++round)
            QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The titles of a menu, a divider as "-", disabled items in brackets, checked ones with "(on)".
    static QStringList titles(const QMenu& menu)
    {
        QStringList items;
        for (const QAction* action : menu.actions()) {
            QString title = action->isSeparator() ? QStringLiteral("-") : action->text();
            if (action->isChecked())
                title += QStringLiteral(" (on)");
            // The brackets go around the finished title, so a disabled entry that is checked reads
            // "[Version 1 (on)]".
            items.append(action->isEnabled() ? title : u'[' + title + u']');
        }
        return items;
    }
    // Looks at the top level only and returns the first match. A missing entry is recorded as a
    // test failure and gives null, so a wrong title shows up even where the result is not used.
    static QAction* find(const QMenu& menu, const QString& title)
    {
        for (QAction* action : menu.actions()) {
            if (action->text() == title)
                return action;
        }
        ADD_FAILURE() << "no menu item " << title.toStdString();
        return nullptr;
    }

private:
    QCoro::Task<Result<QList<TranscriptLine>>> transcript()
    {
        if (transcripts == Answer::Hold) {
            OneShot<bool> gate;
            held.push_back(gate);
            // A gate set to false ends the task as cancelled. One set to true falls through to the
            // checks below and succeeds, unless the field has been changed to Fail in the
            // meantime.
            if (!co_await gate.wait())
                co_return Error{ErrorCode::Cancelled, QStringLiteral("test over")};
        }
        if (transcripts == Answer::Fail)
            co_return Error{ErrorCode::Network, QStringLiteral("offline")};
        co_return QList<TranscriptLine>{{0, QStringLiteral("one two three four five six seven")}};
    }
    QCoro::Task<Result<Summarizer::RecordingSummary>> summary()
    {
        // Has a gate of its own in the same list, so releasing the list frees held summaries
        // together with held transcripts.
        if (summaries == Answer::Hold) {
            OneShot<bool> gate;
            held.push_back(gate);
            if (!co_await gate.wait())
                co_return Error{ErrorCode::Cancelled, QStringLiteral("test over")};
        }
        if (summaries == Answer::Fail)
            co_return Error{ErrorCode::Network, QStringLiteral("offline")};
        co_return Summarizer::RecordingSummary{QStringLiteral("A summary"), {}, {}};
    }
};

// A window as the root view builds it: the page beside nothing, the modal centre and layer over it.
struct MediaWindow {
    QWidget root;
    QHBoxLayout* column;
    ModalCenter* center;
    ModalLayer* layer;

    // The layout, centre and layer are children of root, which deletes them. The plain pointers
    // are valid for as long as the window is.
    MediaWindow()
    {
        root.resize(1000, 760);
        column = new QHBoxLayout(&root);
        column->setContentsMargins(0, 0, 0, 0);
        center = new ModalCenter(&root);
        layer = new ModalLayer(center, &root);
    }
    // Adding the page to the layout makes root its parent and owner. The wait for activation
    // matters to tests that check the keyboard focus. The layer is raised last, because the page
    // became a child after it and would otherwise lie on top.
    void show(QWidget* page)
    {
        column->addWidget(page);
        root.show();
        QApplication::setActiveWindow(&root);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&root));
        layer->raise();
    }
    // The sheet the window's modal shows, if it is one of these.
    template <typename Sheet>
    Sheet* shown() const
    {
        // The content may be the sheet itself or a widget that wraps it, so both are tried. Null
        // means that nothing is showing or that it is another kind of sheet.
        QWidget* content = center->content();
        if (!content)
            return nullptr;
        if (auto* sheet = qobject_cast<Sheet*>(content))
            return sheet;
        return content->findChild<Sheet*>();
    }
};

}  // namespace corvane::test
