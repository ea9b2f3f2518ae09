// The requests page with the real sync engine and both media libraries against the local backend:
// links made, renamed and listed; what someone sends through a link's public page arriving in the
// libraries; links deleted with their items going to the trash, also when the page has gone; the
// pictures of what arrives shown in the open fold's rows.
#include "RequestsBackendFixture.h"

#include "pages/EditMediaSheet.h"
#include "pages/MediaLibraryView.h"
#include "pages/MediaRow.h"
#include "pages/RequestSheet.h"
#include "ui/CorvaneField.h"
#include "ui/ListPage.h"
#include "ui/ModalActions.h"

#include <QFileInfo>
#include <QMenu>
#include <QSqlRecord>
#include <QTest>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

TEST_F(RequestsAgainstBackend, LinksAreMadeRenamedAndListedNewestFirst)
{
    const QString first = make(u"Checkout bug"_s);
    const QString second = make(u"Onboarding"_s);
    runToCompletion(links->rename(first, u"Checkout, renamed"_s));
    ASSERT_EQ(links->links().size(), 2u);
    EXPECT_EQ(links->links().at(0).slug, second);
    EXPECT_EQ(links->links().at(1).slug, first);
    EXPECT_EQ(links->links().at(1).message, std::optional<QString>(u"Checkout, renamed"_s));
    EXPECT_FALSE(links->loadError());
}

TEST_F(RequestsAgainstBackend, WhatIsSentThroughTheLinkArrivesInBothLibrariesAndBadSendsAddNothing)
{
    RequestsSeen::save(defaults, {});
    const QString slug = make(u"Bug"_s);
    const auto [shotStatus, shotText] = send(slug, u"  Ana  "_s, png());
    EXPECT_EQ(shotStatus, 201) << shotText.toStdString();
    const auto [movieStatus, movieText] = send(slug, u"Ana"_s, mp4());
    EXPECT_EQ(movieStatus, 201) << movieText.toStdString();

    const QString screenshotOnly = make(u"Screens only"_s);
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"requests-test"_s);
        database.setDatabaseName(backend.dataDir() + u"/backend.sqlite3"_s);
        ASSERT_TRUE(database.open());
        QSqlQuery query(database);
        ASSERT_TRUE(query.exec(u"UPDATE requests SET kind = 'screenshot' WHERE slug = '%1'"_s.arg(screenshotOnly)));
        const QString off = make(u"Off"_s);
        ASSERT_TRUE(query.exec(u"UPDATE requests SET active = 0 WHERE slug = '%1'"_s.arg(off)));
        query.finish();
        database.close();

        struct Refused {
            QString slug;
            QString name;
            QByteArray bytes;
            int status;
        };
        const QList<Refused> refusals{
            {u"no-such-link"_s, u"Ana"_s, png(), 404},
            {off, u"Ana"_s, png(), 410},
            {screenshotOnly, u"Ana"_s, mp4(), 422},
            {slug, u"Ana"_s, QByteArray("plain words, not media"), 415},
            {slug, QString(201, u'x'), png(), 400},
            {slug, u"Ana\u0007"_s, png(), 400},
            {slug, u"Ana"_s, png() + QByteArray(50 * 1024 * 1024, '\0'), 413},  // over the bucket's 50 MB
        };
        const QDir blobs(backend.dataDir() + u"/blobs"_s);
        const QStringList stored = blobs.entryList(QDir::Files);
        for (const Refused& refused : refusals) {
            const auto [status, text] = send(refused.slug, refused.name, refused.bytes);
            EXPECT_EQ(status, refused.status) << refused.slug.toStdString();
            EXPECT_FALSE(text.isEmpty()) << "a clear message";
        }
        EXPECT_EQ(blobs.entryList(QDir::Files), stored) << "refusals leave no file";
    }
    QSqlDatabase::removeDatabase(u"requests-test"_s);
    EXPECT_EQ(rows().size(), 2) << "refusals leave no row";

    pull();
    settle();
    ASSERT_EQ(screenshots->records().size(), 1);
    ASSERT_EQ(recordings->records().size(), 1);
    const MediaRecord& shot = screenshots->records().first();
    EXPECT_EQ(shot.request, std::optional<QString>(slug));
    EXPECT_EQ(shot.sender, std::optional<QString>(u"Ana"_s));
    EXPECT_EQ(shot.date.time().msec(), 0);
    EXPECT_TRUE(sync->isUploaded(SyncKind::Screenshot, shot.id, u"file.png"_s));
    EXPECT_TRUE(inBucket(SyncKind::Screenshot, shot.id, u"file.png"_s).has_value()) << "where the owner's engine looks";
    const MediaRecord& movie = recordings->records().first();
    EXPECT_TRUE(inObjectStore(SyncKind::Recording, movie.id, u"file.mp4"_s).has_value());

    MediaWindow window;
    RequestsView* view = showPage(window);
    RequestFold* fold = view->fold(slug);
    ASSERT_NE(fold, nullptr);
    EXPECT_EQ(fold->state().fresh, 2);
    EXPECT_TRUE(view->open().contains(slug)) << "it opens by itself";
    EXPECT_EQ(fold->rows().size(), 2);
    delete view;
}

TEST_F(RequestsAgainstBackend, EveryRowOfAnOpenFoldShowsItsPictureOnceItIsMade)
{
    RequestsSeen::save(defaults, {});
    const QString slug = make(u"Same picture"_s);
    ASSERT_EQ(send(slug, u"Ana"_s, png(), "image/png", "same.png").first, 201);
    pull();
    settle();
    MediaWindow window;
    RequestsView* view = showPage(window);
    RequestFold* fold = view->fold(slug);
    ASSERT_NE(fold, nullptr);
    ASSERT_TRUE(view->open().contains(slug));
    LastPaints paints(*screenshots);

    // The same picture sent six more times through the plain form, each brought in by a pull of its
    // own while the fold is open: each row is painted first, before its picture is fetched and made.
    for (int sent = 2; sent <= 7; ++sent) {
        ASSERT_EQ(send(slug, u"Ana"_s, png(), "image/png", "same.png").first, 201);
        pull();
        settle();
    }
    ASSERT_EQ(screenshots->records().size(), 7);
    // Seven rows are more than the window shows. Dates are whole seconds, and at equal dates the one
    // that arrived last is listed last: when all seven come within one second, the seventh lands below
    // the visible part, where nothing paints it and so nothing asks for its picture yet. The user
    // scrolls down the fold: each row, once in view, shows its picture.
    QStringList ids;
    for (const MediaRow* row : fold->rows())
        ids.append(row->record().id);
    ASSERT_EQ(ids.size(), 7);
    for (const QString& id : std::as_const(ids)) {
        MediaRow* row = fold->row(id);
        ASSERT_NE(row, nullptr) << id.toStdString();
        view->list()->ensureWidgetVisible(row, 0, 0);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const MediaRow* now = fold->row(id);
                return now && paints.withPicture.value(now->thumbnail(), false);
            },
            30000))
            << id.toStdString() << " in view without its picture";
    }
    const auto made = [&] {
        for (const MediaRecord& record : screenshots->records()) {
            if (!screenshots->thumbnails().contains(record.id))
                return false;
        }
        return screenshots->loadingThumbnails().isEmpty();
    };
    // On a failure, where each picture stands: made, still loading, or never asked for.
    const auto state = [&] {
        QStringList lines;
        for (const MediaRecord& record : screenshots->records()) {
            lines.append(u"%1: %2, file %3"_s.arg(
                record.id,
                screenshots->thumbnails().contains(record.id)          ? u"made"_s
                : screenshots->loadingThumbnails().contains(record.id) ? u"loading"_s
                                                                       : u"not asked or refused"_s,
                QFileInfo::exists(record.path) ? u"here"_s : u"not here"_s));
        }
        return lines.join(u"; "_s).toStdString();
    };
    ASSERT_TRUE(QTest::qWaitFor(made, 60000)) << state();

    // Every row shows its picture: none is left with the placeholder it first painted.
    const auto placeholders = [&] {
        QStringList left;
        for (const MediaRow* row : fold->rows()) {
            if (!paints.withPicture.value(row->thumbnail(), false))
                left.append(row->record().id);
        }
        return left;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return placeholders().isEmpty(); }, 10000))
        << placeholders().join(u", "_s).toStdString();
    EXPECT_FALSE(fold->rows().isEmpty());
    for (const StackThumb* thumb : fold->thumbs())
        EXPECT_TRUE(thumb->hasPicture());
    delete view;
}

TEST_F(RequestsAgainstBackend, DeletingThreeLinksWhenTheSecondFailsKeepsOnlyTheSecondWithItsItems)
{
    for (const bool pageGoesFirst : {false, true}) {
        SCOPED_TRACE(pageGoesFirst ? "page closed before the deletes end" : "page open");
        std::vector<SyncRequestLink> chosen;
        QStringList slugs;
        for (const QString& title : {u"One"_s, u"Two"_s, u"Three"_s}) {
            slugs.append(make(title));
            const auto [status, text] = send(slugs.last(), u"Ana"_s, png());
            ASSERT_EQ(status, 201) << text.toStdString();
        }
        pull();
        settle();
        // The items need files of their own to go to the trash.
        for (const MediaRecord& record : screenshots->records())
            ASSERT_TRUE(writeFileAtomically(record.path, png()).ok());
        for (const SyncRequestLink& link : links->links()) {
            if (slugs.contains(link.slug))
                chosen.push_back(link);
        }
        std::sort(chosen.begin(), chosen.end(), [&](const auto& a, const auto& b) {
            return slugs.indexOf(a.slug) < slugs.indexOf(b.slug);
        });
        ASSERT_EQ(chosen.size(), 3u);
        recording.failure = [failing = slugs[1]](const QString& call) -> std::optional<Error> {
            if (call == u"delete-request "_s + failing)
                return Error{ErrorCode::Server, u"refused"_s, 500};
            return std::nullopt;
        };
        const qsizetype trashedBefore = trashed().size();
        const std::size_t readsBefore = recording.readsStartingWith(u"requests"_s).size();

        MediaWindow window;
        auto* view = new RequestsView(*links, coordinator, clock, backend.siteUrl());
        QSignalSpy loaded(links.get(), &RequestLinks::loaded);
        window.show(view);
        ASSERT_TRUE(loaded.count() > 0 || loaded.wait(10000));
        settle();
        const std::size_t afterShow = recording.readsStartingWith(u"requests"_s).size();
        auto removal = links->remove(chosen);
        if (pageGoesFirst)
            delete view;
        runToCompletion(std::move(removal));
        settle();
        if (!pageGoesFirst)
            delete view;
        recording.failure = {};

        QStringList left;
        for (const SyncRequestLink& link : links->links())
            left.append(link.slug);
        EXPECT_FALSE(left.contains(slugs[0]));
        EXPECT_TRUE(left.contains(slugs[1]));
        EXPECT_FALSE(left.contains(slugs[2]));
        QStringList keptRequests;
        for (const MediaRecord& record : screenshots->records())
            keptRequests.append(record.request.value_or(QString()));
        EXPECT_TRUE(keptRequests.contains(slugs[1]));
        EXPECT_FALSE(keptRequests.contains(slugs[0]));
        EXPECT_FALSE(keptRequests.contains(slugs[2]));
        EXPECT_EQ(recording.readsStartingWith(u"requests"_s).size() - afterShow, 1u) << "exactly one reload";
        EXPECT_EQ(trashed().size() - trashedBefore, 2) << "the first and third links' items";
        (void)readsBefore;
    }
}

TEST_F(RequestsAgainstBackend, BothKindsArriveByTheSamePullWithinFiveSecondsUnderTheirOwnNames)
{
    using namespace std::chrono_literals;
    EXPECT_FALSE(sync->isWatchingRequests()) << "no link yet";
    const QString slug = make(u"Bug"_s);
    EXPECT_TRUE(sync->isWatchingRequests()) << "a link that takes items is watched";
    EXPECT_EQ(send(slug, u"Ana"_s, png(), "image/png", "share1.png").first, 201);
    EXPECT_EQ(send(slug, u"Ana"_s, mp4(), "video/mp4", "clip.mp4").first, 201);
    const auto arrived = [&] { return screenshots->records().size() == 1 && recordings->records().size() == 1; };
    settle();
    EXPECT_FALSE(arrived()) << "nothing pulled before the engine's clock moves";

    // The engine's clock moves on by its look at received items, and no further than 5 s: both kinds
    // come in by that one pull (the network answers in whatever time it takes).
    static_assert(Sync::receivedInterval <= 5s);
    clock.advance(Sync::receivedInterval);
    EXPECT_TRUE(QTest::qWaitFor(arrived, 60000));
    ASSERT_TRUE(arrived());
    const MediaRecord shot = screenshots->records().first();
    const MediaRecord movie = recordings->records().first();
    EXPECT_EQ(shot.name(), u"share1"_s);
    EXPECT_EQ(movie.name(), u"clip"_s);
    EXPECT_EQ(shot.request, std::optional<QString>(slug));
    EXPECT_EQ(movie.request, std::optional<QString>(slug));
    EXPECT_EQ(QFileInfo(shot.path).fileName(), u"share1.png"_s);
    EXPECT_EQ(movie.sender, std::optional<QString>(u"Ana"_s));

    // Once no link takes items, nothing more is looked for.
    runToCompletion(links->load());
    std::vector<SyncRequestLink> all(links->links().begin(), links->links().end());
    runToCompletion(links->remove(all));
    EXPECT_FALSE(sync->isWatchingRequests());
}

TEST_F(RequestsAgainstBackend, DeletedItemsThatOnlyTheAccountHeldAreFetchedIntoTheTrash)
{
    const QString slug = make(u"Bug"_s);
    ASSERT_EQ(send(slug, u"Ana"_s, png(), "image/png", "share1.png").first, 201);
    ASSERT_EQ(send(slug, u"Ana"_s, mp4(), "video/mp4", "clip.mp4").first, 201);
    pull();
    settle();
    ASSERT_EQ(screenshots->records().size(), 1);
    ASSERT_EQ(recordings->records().size(), 1);
    for (const MediaLibrary* store : {screenshots.get(), recordings.get()})
        ASSERT_FALSE(QFileInfo::exists(store->records().first().path)) << "only the account holds it";

    // The link goes, and its items go to the Trash: fetched first, so they can still be got back.
    runToCompletion(links->load());
    std::vector<SyncRequestLink> chosen(links->links().begin(), links->links().end());
    runToCompletion(links->remove(chosen));
    EXPECT_TRUE(QTest::qWaitFor([&] { return screenshots->records().isEmpty() && recordings->records().isEmpty(); },
                                60000));
    QStringList inTrash = trashed();
    inTrash.sort();
    EXPECT_EQ(inTrash, (QStringList{u"clip.mp4"_s, u"share1.png"_s}));
    QFile picture(root.path() + u"/xdg-data/Trash/files/share1.png"_s);
    ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
    EXPECT_EQ(picture.readAll(), png());
}

// Saved untouched, the edit sheet of a screenshot and the rename sheet of a request link leave what the
// account and this computer hold as it was, byte for byte: titles and a description with tabs, line
// breaks, a mark that turns text, a filler and a flag, none of which the sheets clean.
TEST_F(RequestsAgainstBackend, EditAndRenameSavedUntouchedLeaveTheStoredRowsAsTheyWere)
{
    const QString england = QString::fromUcs4(U"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F");
    const QString requestTitle = u"Checkout\tbug \u202Eright "_s + england;
    const QString slug = make(requestTitle);
    const std::optional<MediaRecord> added = screenshots->add(localFile(u"cart.png"_s, png()), false);
    ASSERT_TRUE(added);
    const QString id = added->id;
    const QString title = u"Cart\ttotal \u202Ewrong "_s + england + u"\u3164"_s;
    const QString description = u"Steps:\r\n1.\tOpen the cart\n\n\u3164 2. Pay \U0001F469\u200D\U0001F4BB"_s;
    screenshots->edit(id, title, description);
    flush();
    ASSERT_EQ(screenshots->record(id)->title, title);
    ASSERT_EQ(screenshots->record(id)->description, description);

    // Every column of the row, as the backend's database holds it.
    const auto stored = [this](const QString& table, const QString& column, const QString& key) {
        QList<QByteArray> values;
        {
            QSqlDatabase database = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"untouched-test"_s);
            database.setDatabaseName(backend.dataDir() + u"/backend.sqlite3"_s);
            if (database.open()) {
                QSqlQuery query(database);
                query.prepare(u"SELECT * FROM %1 WHERE %2 = ? COLLATE NOCASE"_s.arg(table, column));
                query.addBindValue(key);
                if (query.exec() && query.next()) {
                    for (int field = 0; field < query.record().count(); ++field)
                        values.append(query.record().fieldName(field).toUtf8() + '=' + query.value(field).toByteArray());
                }
                query.finish();
                database.close();
            }
        }
        QSqlDatabase::removeDatabase(u"untouched-test"_s);
        return values;
    };
    const auto indexBytes = [this] {
        screenshots->waitUntilWritten();
        QFile index(screenshots->indexPath());
        return index.open(QIODevice::ReadOnly) ? index.readAll() : QByteArray();
    };
    const QList<QByteArray> itemBefore = stored(u"items"_s, u"id"_s, id);
    const QList<QByteArray> requestBefore = stored(u"requests"_s, u"slug"_s, slug);
    const QByteArray indexBefore = indexBytes();
    ASSERT_FALSE(itemBefore.isEmpty());
    ASSERT_FALSE(requestBefore.isEmpty());
    ASSERT_FALSE(indexBefore.isEmpty());

    {
        MediaWindow window;
        auto* view = new MediaLibraryView(*screenshots, coordinator, clock);
        window.show(view);
        settle();
        ASSERT_NE(view->row(id), nullptr);
        QMenu menu;
        view->row(id)->fillMenu(menu);
        QAction* edit = nullptr;
        for (QAction* action : menu.actions())
            edit = action->text() == u"Edit"_s ? action : edit;
        ASSERT_NE(edit, nullptr);
        edit->trigger();
        settle();
        auto* sheet = qobject_cast<EditMediaSheet*>(window.center->content());
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->nameField()->text(), title);
        QTest::mouseClick(sheet->actions()->confirmButton(), Qt::LeftButton);
        settle();
        EXPECT_FALSE(window.center->isShowing());
        delete view;
    }
    {
        MediaWindow window;
        RequestsView* view = showPage(window);
        ASSERT_NE(view->fold(slug), nullptr);
        view->fold(slug)->requestRename();
        settle();
        auto* sheet = window.shown<RenameRequestSheet>();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->nameField()->text(), requestTitle);
        QTest::keyClick(sheet->nameField(), Qt::Key_Return);
        settle();
        EXPECT_FALSE(window.center->isShowing());
        delete view;
    }
    flush();
    settle();
    EXPECT_EQ(stored(u"items"_s, u"id"_s, id), itemBefore);
    EXPECT_EQ(stored(u"requests"_s, u"slug"_s, slug), requestBefore);
    EXPECT_EQ(indexBytes(), indexBefore);
    EXPECT_EQ(screenshots->record(id)->title, title);
    EXPECT_EQ(screenshots->record(id)->description, description);
}

}  // namespace
}  // namespace corvane::test
