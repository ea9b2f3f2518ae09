// Copying a link while the backend hangs: the real local backend stopped with SIGSTOP under a media row
// and under the request sheet. The row says the link is being made, then, at CopyLink's deadline (driven
// on the fixture's manual clock), that no answer came; a link that comes once the backend runs again
// never replaces what the user copied meanwhile, is said to be ready and kept for the next copy. However
// often the user tries again meanwhile, one share and one request are made (CreatedOnce).
#include "RequestsBackendFixture.h"

#include "../ui/KitFixture.h"
#include "backend/LinkCopy.h"
#include "backend/SyncKey.h"
#include "pages/MediaRow.h"
#include "pages/RequestSheet.h"
#include "ui/BasicViews.h"
#include "pages/CopyLinkControl.h"
#include "ui/CorvaneButton.h"
#include "ui/CorvaneField.h"
#include "ui/LinkNote.h"
#include "ui/ModalActions.h"
#include "ui/ModalCenter.h"
#include "ui/Rows.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane::test {
namespace {

class HungBackend : public RequestsAgainstBackend {
protected:
    void TearDown() override
    {
        resume();  // a failed check must not leave the backend stopped for the fixture's SIGTERM
        row.reset();
        RequestsAgainstBackend::TearDown();
    }

    // A recording of the library and its row, shown.
    MediaRow& showRow()
    {
        sync->setShareBase(backend.siteUrl());
        const std::optional<MediaRecord> made =
            recordings->add(localFile(u"Screen Recording 1.mp4"_s, QByteArray(2048, 'm')), false);
        EXPECT_TRUE(made.has_value());
        record = *made;
        row = std::make_unique<MediaRow>(record, *recordings, MediaRowServices{clock, {}, {}}, MediaRowSetup{});
        row->resize(800, 80);
        row->show();
        settle();
        return *row;
    }

    void hang()
    {
        ASSERT_EQ(::kill(pid_t(backend.processId()), SIGSTOP), 0);
        stopped = true;
    }
    void resume()
    {
        if (stopped)
            ::kill(pid_t(backend.processId()), SIGCONT);
        stopped = false;
    }

    // Real time for the stopped process's socket to take the request: nothing may answer meanwhile.
    static void letRequestsGoOut()
    {
        QTest::qWait(300);
    }

    // The share row the backend holds for the record, once it has one (polled: the backend runs on its own).
    QString shareSlug()
    {
        QString slug;
        (void)QTest::qWaitFor(
            [&] {
                const QStringList slugs = shareSlugs();
                if (!slugs.isEmpty())
                    slug = slugs.first();
                return !slug.isEmpty();
            },
            30000);
        return slug;
    }
    // Every share row of the record.
    QStringList shareSlugs()
    {
        return slugsOf(runToCompletion(client.from(u"shares"_s).select(u"slug"_s).eq(u"item_id"_s, record.id).get()));
    }
    // Every request row, with its message.
    QStringList requestRows()
    {
        const auto rows = runToCompletion(client.from(u"requests"_s).select(u"slug,message"_s).get());
        QStringList found;
        for (const QJsonValue row : rows.ok() ? rows.value() : QJsonArray())
            found.append(row[u"slug"_s].toString() + u' ' + row[u"message"_s].toString());
        return found;
    }
    static QStringList slugsOf(const Result<QJsonArray>& rows)
    {
        QStringList slugs;
        for (const QJsonValue row : rows.ok() ? rows.value() : QJsonArray())
            slugs.append(row[u"slug"_s].toString());
        return slugs;
    }
    // Whatever the backend still had to answer, answered: it took the held requests in order.
    void letBackendCatchUp()
    {
        for (int round = 0; round < 10; ++round) {
            QTest::qWait(50);
            settle();
        }
    }

    // The row as drawn in both appearances, for a person to look at.
    void render(const QString& name)
    {
        const QDir folder(QStringLiteral(CORVANE_PAGES_RENDER_DIR));
        ASSERT_TRUE(folder.mkpath(u"."_s));
        for (const auto& [appearance, suffix, background] :
             {std::tuple{Appearance::Light, u"light"_s, QColor(246, 246, 248)},
              std::tuple{Appearance::Dark, u"dark"_s, QColor(30, 30, 32)}}) {
            Backdrop backdrop(appearance, background);
            row->setParent(&backdrop);
            backdrop.column()->addWidget(row.get());
            row->show();
            backdrop.setFixedSize(840, 112);
            backdrop.show();
            settle();
            const QImage image = backdrop.grab().toImage();
            EXPECT_TRUE(image.save(folder.filePath(name + u'-' + suffix + u".png"_s)));
            row->setParent(nullptr);
        }
        row->resize(800, 80);
        row->show();
        settle();
    }

    static void settle()
    {
        for (int round = 0; round < 4; ++round)
            QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static QString noteText(const MediaRow& shown)
    {
        return shown.linkNote() ? shown.linkNote()->text()->text() : QString();
    }

    MediaRecord record;
    std::unique_ptr<MediaRow> row;
    bool stopped = false;
};

TEST_F(HungBackend, TheRowSaysTheLinkIsMadeThenThatNoAnswerCameAndTheLateLinkLeavesTheClipboard)
{
    MediaRow& shown = showRow();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(u"before the click"_s);
    hang();

    shown.linkButton()->click();
    letRequestsGoOut();
    EXPECT_EQ(shown.linkState(), LinkState::Making);
    EXPECT_EQ(noteText(shown), u"Creating link…"_s);
    EXPECT_EQ(shown.itemRow()->clusterOpacity(), 1.0) << "the button stays in view without the pointer";
    render(u"media-row-link-making"_s);
    shown.linkButton()->click();  // a second click while it is made starts nothing

    clock.advance(LinkCopy::deadline - 1ms);
    settle();
    EXPECT_EQ(shown.linkState(), LinkState::Making) << "still waiting just before the deadline";
    clock.advance(1ms);
    settle();
    EXPECT_EQ(shown.linkState(), LinkState::TimedOut);
    EXPECT_EQ(noteText(shown), u"No answer yet"_s);
    ASSERT_NE(shown.linkNote(), nullptr);
    EXPECT_EQ(shown.linkNote()->toolTip(),
              u"No answer from your account yet. Try again in a moment: you'll get the same link, not a second one."_s);
    EXPECT_EQ(clipboard->text(), u"before the click"_s);
    render(u"media-row-link-no-answer"_s);

    // The user copies something else; then the backend answers the request it held.
    clipboard->setText(u"copied while it hung"_s);
    resume();
    const QString slug = shareSlug();
    ASSERT_FALSE(slug.isEmpty()) << "the late request made the share once the backend ran again";
    const QString key = SyncKey::make(SyncKind::Recording, record.id);
    EXPECT_TRUE(QTest::qWaitFor([&] { return sync->state().shares && sync->state().shares->contains(key); }, 30000))
        << "the engine kept the late link's slug";
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.linkState() == LinkState::Ready; }, 30000))
        << "the note says the link came";
    EXPECT_EQ(clipboard->text(), u"copied while it hung"_s) << "a late link never replaces what was copied";
    EXPECT_EQ(noteText(shown), u"Link ready"_s);
    EXPECT_EQ(shown.linkNote()->toolTip(), u"The link came after the wait and was not copied. Copy it again to use it."_s);
    render(u"media-row-link-ready"_s);

    // It is kept: the next click copies it at once, and the earlier notes' times no longer clear the mark.
    shown.linkButton()->click();
    settle();
    EXPECT_EQ(shown.linkState(), LinkState::Copied);
    EXPECT_EQ(QUrl(clipboard->text()).host(), backend.siteUrl().host());
    EXPECT_TRUE(clipboard->text().endsWith(u"/s/"_s + slug)) << clipboard->text().toStdString();
    clock.advance(CopyLinkControl::copiedFor);
    EXPECT_EQ(shown.linkState(), LinkState::Idle);
    EXPECT_EQ(shown.linkNote(), nullptr);
}

TEST_F(HungBackend, ALinkMadeAfterTheUserCopiedSomethingElseIsNotCopied)
{
    MediaRow& shown = showRow();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(u"before the click"_s);
    hang();
    shown.linkButton()->click();
    letRequestsGoOut();
    clipboard->setText(u"mine"_s);
    resume();  // well inside the deadline: the manual clock stands still
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.linkState() != LinkState::Making; }, 30000));
    EXPECT_EQ(shown.linkState(), LinkState::Superseded);
    EXPECT_EQ(noteText(shown), u"Link not copied"_s);
    ASSERT_NE(shown.linkNote(), nullptr);
    EXPECT_EQ(shown.linkNote()->toolTip(),
              u"Link not copied: you copied something else meanwhile. Copy it again to use it."_s);
    EXPECT_EQ(clipboard->text(), u"mine"_s);
    render(u"media-row-link-not-copied"_s);
    clock.advance(CopyLinkControl::saidFor);
    EXPECT_EQ(shown.linkState(), LinkState::Idle);

    shown.linkButton()->click();
    settle();
    EXPECT_EQ(shown.linkState(), LinkState::Copied);
    EXPECT_TRUE(clipboard->text().contains(u"/s/"_s)) << clipboard->text().toStdString();
}

// Open in browser (a click on the row) takes the copy-link road: "No answer yet" at the deadline, nothing
// opened, neither the link nor the file; the link made late opens at once on the next click.
TEST_F(HungBackend, OpenInBrowserWaitsAsCopyLinkDoesAndSaysNoAnswerYet)
{
    MediaRow& shown = showRow();
    const QPoint inside(200, shown.itemRow()->height() / 2);
    hang();
    QTest::mouseClick(shown.itemRow(), Qt::LeftButton, {}, inside);
    letRequestsGoOut();
    EXPECT_EQ(shown.linkState(), LinkState::Making);
    EXPECT_EQ(noteText(shown), u"Creating link…"_s);
    clock.advance(LinkCopy::deadline);
    settle();
    EXPECT_EQ(shown.linkState(), LinkState::TimedOut);
    EXPECT_EQ(noteText(shown), u"No answer yet"_s);
    EXPECT_TRUE(workspaceFolders.opened.isEmpty()) << "nothing opened while no answer came";

    resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.linkState() == LinkState::Ready; }, 30000));
    EXPECT_TRUE(workspaceFolders.opened.isEmpty()) << "a late link does not open by itself";
    QTest::mouseClick(shown.itemRow(), Qt::LeftButton, {}, inside);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !workspaceFolders.opened.isEmpty(); }, 30000));
    EXPECT_TRUE(workspaceFolders.opened.first().path().endsWith(u"/s/"_s + shareSlug()))
        << workspaceFolders.opened.first().toString().toStdString();
    EXPECT_EQ(shown.linkState(), LinkState::Idle);
}

TEST_F(HungBackend, WithTheBackendAnsweringTheRowCopiesTheLink)
{
    MediaRow& shown = showRow();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(u"before the click"_s);
    shown.linkButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.linkState() != LinkState::Making; }, 30000));
    EXPECT_EQ(shown.linkState(), LinkState::Copied);
    EXPECT_EQ(shown.linkNote(), nullptr);
    EXPECT_EQ(shown.linkButton()->symbol(), u"checkmark"_s);
    const QUrl link(clipboard->text());
    EXPECT_EQ(link.host(), backend.siteUrl().host());
    EXPECT_TRUE(link.path().endsWith(u"/s/"_s + shareSlug())) << link.toString().toStdString();
}

TEST_F(HungBackend, ARequestLinkMadeWhileTheBackendHangsIsNoLongerWaitedForAndNeverCopiedLate)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(u"before the click"_s);
    hang();
    QSignalSpy late(links.get(), &RequestLinks::madeLate);
    const QString slug = links->newSlug();
    QCoro::Task<LinkCopy::Copy> creating = links->create(slug, u"Checkout bug"_s);
    letRequestsGoOut();
    clock.advance(LinkCopy::deadline);
    const LinkCopy::Copy given = runToCompletion(std::move(creating));
    EXPECT_EQ(given.outcome, LinkCopy::Outcome::TimedOut);
    EXPECT_FALSE(given.link);

    resume();
    ASSERT_TRUE(late.wait(30000)) << "the held insert went through once the backend ran again";
    EXPECT_EQ(late.first().at(0).toString(), slug);
    EXPECT_EQ(requestRows(), QStringList{slug + u" Checkout bug"_s});
    QTest::qWait(200);
    EXPECT_EQ(clipboard->text(), u"before the click"_s);
    EXPECT_TRUE(QTest::qWaitFor([&] { return links->links().size() == 1; }, 30000)) << "listed once made";

    // Answered at once, it is copied as before.
    const LinkCopy::Copy made = runToCompletion(links->create(links->newSlug(), u"Onboarding"_s));
    ASSERT_TRUE(made.copied()) << made.detail.toStdString();
    EXPECT_EQ(clipboard->text(), made.link->toString(QUrl::FullyEncoded));
}

// However often the user tries again while the backend holds the first try, and however late it answers,
// one request and one share are made, and what the form and the row say matches what the account holds.
class CreatedOnce : public HungBackend {
protected:
    void TearDown() override
    {
        delete view;
        window.reset();
        HungBackend::TearDown();
    }

    // The requests page with its form open, named.
    RequestSheet* openForm(const QString& title)
    {
        window = std::make_unique<MediaWindow>();
        view = showPage(*window);
        view->presentRequestSheet();
        settle();
        auto* sheet = window->shown<RequestSheet>();
        if (sheet)
            sheet->nameField()->setText(title);
        return sheet;
    }
    // Every share or request call the engine sent has its answer: nothing more can land.
    [[nodiscard]] bool linkCallsAnswered() const
    {
        const auto sent = std::count_if(recording.reads.cbegin(), recording.reads.cend(), [](const QString& call) {
            return call == u"share"_s || call.startsWith(u"insert-"_s);
        });
        return sent > 0 && size_t(sent) == recording.answered.size();
    }
    // The form's try: pressed, and on the manual clock past its deadline.
    void pressAndOutwait(RequestSheet& sheet)
    {
        sheet.actions()->confirmButton()->click();
        letRequestsGoOut();
        clock.advance(LinkCopy::deadline);
        settle();
    }

    const QString noAnswer =
        u"No answer from your account yet. Try again in a moment: you'll get the same link, not a second one."_s;
    std::unique_ptr<MediaWindow> window;
    RequestsView* view = nullptr;
};

TEST_F(CreatedOnce, ARequestTriedAgainWhileTheBackendHangsIsMadeOnceAndShownWhenItComes)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(u"before the click"_s);
    RequestSheet* sheet = openForm(u"Checkout bug"_s);
    ASSERT_NE(sheet, nullptr);
    hang();

    pressAndOutwait(*sheet);
    EXPECT_FALSE(sheet->working());
    EXPECT_EQ(sheet->errorLabel()->text(), noAnswer) << "no answer is not a failure: the link may still come";
    pressAndOutwait(*sheet);  // tried again, as the form invites, with the backend still stopped
    EXPECT_EQ(sheet->errorLabel()->text(), noAnswer);

    resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->link().has_value(); }, 30000)) << "the link made late is shown";
    ASSERT_TRUE(QTest::qWaitFor([&] { return linkCallsAnswered(); }, 30000));
    const QString slug = sheet->link()->fileName();
    EXPECT_EQ(requestRows(), QStringList{slug + u" Checkout bug"_s}) << "one request, the one the form shows";
    EXPECT_FALSE(sheet->copied());
    EXPECT_FALSE(sheet->errorLabel()->isVisibleTo(sheet));
    EXPECT_TRUE(sheet->confirmation()->text().startsWith(u"The link came after the wait and was not copied."_s))
        << sheet->confirmation()->text().toStdString();
    EXPECT_EQ(clipboard->text(), u"before the click"_s);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->fold(slug) != nullptr; }, 30000)) << "the page lists it";
    EXPECT_EQ(links->links().size(), 1u);
}

// Renamed in the form after "No answer yet": the link shown says the title the account holds. Only
// typed, the new name was never sent: the form names the link as it was made. Sent by a second try, it is
// the one kept, whichever try the account took last.
TEST_F(CreatedOnce, ARequestRenamedInTheFormAfterNoAnswerSaysTheTitleTheAccountHolds)
{
    const struct {
        const char* what;
        bool pressedAgain;
        QString kept;
    } cases[] = {{"typed only", false, u"Checkout bug"_s}, {"pressed again", true, u"Billing"_s}};
    for (const auto& [what, pressedAgain, kept] : cases) {
        SCOPED_TRACE(what);
        delete view;
        view = nullptr;
        RequestSheet* sheet = openForm(u"Checkout bug"_s);
        ASSERT_NE(sheet, nullptr);
        hang();
        pressAndOutwait(*sheet);
        EXPECT_EQ(sheet->errorLabel()->text(), noAnswer);
        sheet->nameField()->setText(u"Billing"_s);
        if (pressedAgain)
            pressAndOutwait(*sheet);

        resume();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->link().has_value(); }, 30000)) << "the link made late is shown";
        const QString slug = sheet->link()->fileName();
        ASSERT_TRUE(QTest::qWaitFor([&] { return requestRows().contains(slug + u' ' + kept); }, 30000))
            << requestRows().join(u", "_s).toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return linkCallsAnswered(); }, 30000));
        QTest::qWait(300);
        EXPECT_TRUE(requestRows().contains(slug + u' ' + kept)) << requestRows().join(u", "_s).toStdString();
        EXPECT_TRUE(sheet->confirmation()->text().endsWith(u"under “"_s + kept + u"”."_s))
            << sheet->confirmation()->text().toStdString();
    }
}

// The report's road: stopped, pressed, no answer by the deadline, the backend runs again, pressed again.
TEST_F(CreatedOnce, ARequestPressedAgainAsTheBackendRunsAgainIsMadeOnceAndCopied)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    RequestSheet* sheet = openForm(u"Checkout bug"_s);
    ASSERT_NE(sheet, nullptr);
    hang();
    pressAndOutwait(*sheet);
    EXPECT_EQ(sheet->errorLabel()->text(), noAnswer);

    resume();
    sheet->actions()->confirmButton()->click();  // before the held answer is read
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->link().has_value(); }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return linkCallsAnswered(); }, 30000));
    const QString slug = sheet->link()->fileName();
    EXPECT_EQ(requestRows(), QStringList{slug + u" Checkout bug"_s});
    EXPECT_TRUE(sheet->copied()) << "the try again answered in time";
    EXPECT_EQ(clipboard->text(), sheet->link()->toString(QUrl::FullyEncoded));
    EXPECT_EQ(sheet->confirmation()->text(),
              u"The link is copied. Send it to anyone: what they send shows up in Requests, under “Checkout bug”."_s);
    EXPECT_TRUE(QTest::qWaitFor([&] { return links->links().size() == 1; }, 30000));
}

TEST_F(CreatedOnce, WithTheBackendAnsweringTheFormMakesOneRequestAndCopiesIt)
{
    RequestSheet* sheet = openForm(u"Onboarding"_s);
    ASSERT_NE(sheet, nullptr);
    sheet->actions()->confirmButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->link().has_value(); }, 30000));
    EXPECT_TRUE(sheet->copied());
    EXPECT_FALSE(sheet->error());
    EXPECT_EQ(requestRows(), QStringList{sheet->link()->fileName() + u" Onboarding"_s});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), sheet->link()->toString(QUrl::FullyEncoded));
}

TEST_F(CreatedOnce, AShareClickedAgainWhileTheBackendHangsIsMadeOnceAndCopiedNext)
{
    MediaRow& shown = showRow();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(u"before the click"_s);
    hang();
    for (int click = 1; click <= 2; ++click) {
        SCOPED_TRACE(click);
        shown.linkButton()->click();  // the second as the note invites
        letRequestsGoOut();
        clock.advance(LinkCopy::deadline);
        settle();
        EXPECT_EQ(shown.linkState(), LinkState::TimedOut);
    }

    resume();
    const QString key = SyncKey::make(SyncKind::Recording, record.id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sync->state().shares && sync->state().shares->contains(key); }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return linkCallsAnswered(); }, 30000));
    const QStringList slugs = shareSlugs();
    ASSERT_EQ(slugs.size(), 1) << slugs.join(u", "_s).toStdString();
    EXPECT_EQ(sync->state().shares->value(key), slugs.first());
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.linkState() == LinkState::Ready; }, 30000));
    EXPECT_EQ(clipboard->text(), u"before the click"_s);

    const std::size_t calls = recording.reads.size();
    shown.linkButton()->click();
    settle();
    EXPECT_EQ(shown.linkState(), LinkState::Copied) << "the late link, copied at once";
    EXPECT_EQ(recording.reads.size(), calls) << "without asking the account";
    EXPECT_TRUE(clipboard->text().endsWith(u"/s/"_s + slugs.first())) << clipboard->text().toStdString();
}

}  // namespace
}  // namespace corvane::test
