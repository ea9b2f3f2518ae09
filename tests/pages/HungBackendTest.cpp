// Copying a link while the backend hangs: the real local backend stopped with SIGSTOP under a media row
// and under the request sheet's model. The row says the link is being made, then, at LinkCopy's deadline
// (driven on the fixture's manual clock), that it could not be made; a link that comes once the backend
// runs again never replaces what the user copied meanwhile, and is kept for the next copy.
#include "RequestsBackendFixture.h"

#include "../ui/KitFixture.h"
#include "backend/LinkCopy.h"
#include "backend/SyncKey.h"
#include "pages/LinkNote.h"
#include "pages/MediaRow.h"
#include "ui/BasicViews.h"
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
                const auto rows = runToCompletion(client.from(u"shares"_s).select(u"slug"_s).eq(u"item_id"_s, record.id).get());
                if (rows.ok() && !rows.value().isEmpty())
                    slug = rows.value().first()[u"slug"_s].toString();
                return !slug.isEmpty();
            },
            30000);
        return slug;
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

TEST_F(HungBackend, TheRowSaysTheLinkIsMadeThenThatItFailedAndTheLateLinkLeavesTheClipboard)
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
    EXPECT_EQ(shown.linkState(), LinkState::Failed);
    EXPECT_EQ(noteText(shown), u"Couldn't create the link"_s);
    ASSERT_NE(shown.linkNote(), nullptr);
    EXPECT_EQ(shown.linkNote()->toolTip(), u"Couldn't create the link. Check your connection and try again."_s);
    EXPECT_EQ(clipboard->text(), u"before the click"_s);
    render(u"media-row-link-failed"_s);

    // The user copies something else; then the backend answers the request it held.
    clipboard->setText(u"copied while it hung"_s);
    resume();
    const QString slug = shareSlug();
    ASSERT_FALSE(slug.isEmpty()) << "the late request made the share once the backend ran again";
    const QString key = SyncKey::make(SyncKind::Recording, record.id);
    EXPECT_TRUE(QTest::qWaitFor([&] { return sync->state().shares && sync->state().shares->contains(key); }, 30000))
        << "the engine kept the late link's slug";
    settle();
    EXPECT_EQ(clipboard->text(), u"copied while it hung"_s) << "a late link never replaces what was copied";
    EXPECT_EQ(shown.linkState(), LinkState::Failed);

    // It is kept: the next click copies it at once, and the failure's time no longer clears the mark.
    shown.linkButton()->click();
    settle();
    EXPECT_EQ(shown.linkState(), LinkState::Copied);
    EXPECT_EQ(QUrl(clipboard->text()).host(), backend.siteUrl().host());
    EXPECT_TRUE(clipboard->text().endsWith(u"/s/"_s + slug)) << clipboard->text().toStdString();
    clock.advance(MediaRow::linkCopiedFor);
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
    clock.advance(MediaRow::linkFailedFor);
    EXPECT_EQ(shown.linkState(), LinkState::Idle);

    shown.linkButton()->click();
    settle();
    EXPECT_EQ(shown.linkState(), LinkState::Copied);
    EXPECT_TRUE(clipboard->text().contains(u"/s/"_s)) << clipboard->text().toStdString();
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

TEST_F(HungBackend, ARequestLinkMadeWhileTheBackendHangsIsGivenUpOnAndNeverCopiedLate)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(u"before the click"_s);
    hang();
    QCoro::Task<LinkCopy::Copy> creating = links->create(u"Checkout bug"_s);
    letRequestsGoOut();
    clock.advance(LinkCopy::deadline);
    const LinkCopy::Copy given = runToCompletion(std::move(creating));
    EXPECT_EQ(given.outcome, LinkCopy::Outcome::TimedOut);
    EXPECT_FALSE(given.link);

    resume();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto rows = runToCompletion(client.from(u"requests"_s).select(u"slug"_s).get());
            return rows.ok() && !rows.value().isEmpty();
        },
        30000))
        << "the held insert went through once the backend ran again";
    QTest::qWait(200);
    EXPECT_EQ(clipboard->text(), u"before the click"_s);

    // Answered at once, it is copied as before.
    const LinkCopy::Copy made = runToCompletion(links->create(u"Onboarding"_s));
    ASSERT_TRUE(made.copied()) << made.detail.toStdString();
    EXPECT_EQ(clipboard->text(), made.link->toString(QUrl::FullyEncoded));
}

}  // namespace
}  // namespace corvane::test
