// The main window's notice: the band that tells what the application says about itself, placed above
// what the window shows without covering it.
#include "MainWindowTesting.h"

#include "FakeAccountAccess.h"
#include "app/AppRouter.h"
#include "app/LocalBackendProcess.h"
#include "app/LocalBackendWatch.h"
#include "app/MainWindow.h"
#include "app/WindowNotice.h"
#include "ui/Appearance.h"
#include "ui/BasicViews.h"
#include "ui/CorvaneButton.h"
#include "ui/DemoVignettes.h"
#include "ui/IntroCard.h"
#include "ui/ListPage.h"

#include <QDir>
#include <QLabel>

#include <tuple>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// A list page as the sections build theirs: the header (title, search field, main action) and the
// intro card.
QWidget* listPage(AppSection section, QWidget* parent)
{
    auto* page = new ListPage(false, parent);
    page->addSection(new PageHeader(title(section), u"Search "_s + title(section).toLower(),
                                    new PrimaryAction(u"New screenshot"_s, u"camera"_s, false, [] {})));
    page->addSection(new IntroCard(u"Capture what you see"_s, new ScreenshotDemo,
                                   introMessage(u"Take a screenshot of an area, a window or the whole screen."_s)));
    return page;
}

QRect inWindow(const QWidget* widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

// What the application says about itself (its local backend, the ports its links use) is a band
// above what the window shows: over the sign-in screen and in the signed-in page column, it pushes
// the content down, so the page's title, search field and main action stay whole and usable beside
// it; files are named from ~, as the user knows them; OK takes it away and gives the room back. Renders
// of both cards in both appearances are written for people to look at.
TEST_F(MainWindowTest, ANoticePushesTheContentDownAndCoversNothing)
{
    const QString folder = QStringLiteral(RENDER_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString keptIn = QDir::homePath() + u"/.local/share/Corvane/local-backend/ports.unreadable"_s;
    const auto [unreadableTitle, unreadable] = LocalBackendProcess::portsUnreadableNotice(keptIn, 45678);
    EXPECT_TRUE(unreadable.contains(u"kept in ~/.local/share/Corvane/local-backend/ports.unreadable."_s))
        << unreadable.toStdString();
    const QString stoppedTitle = u"The local backend stopped"_s;
    const QString stopped = LocalBackendWatch::gaveUpMessage(
        u"the local backend did not start: it was killed by signal SIGKILL, and the last line of its log reads "
        "\"opening the database\"; see "_s
        + QDir::homePath() + u"/.local/share/Corvane/local-backend/backend.log"_s);
    EXPECT_TRUE(stopped.contains(u"see ~/.local/share/Corvane/local-backend/backend.log"_s)) << stopped.toStdString();
    EXPECT_FALSE(stopped.contains(QDir::homePath() + u'/')) << stopped.toStdString();

    for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        const QString suffix = appearance == Appearance::Light ? u"light"_s : u"dark"_s;
        SCOPED_TRACE(suffix.toStdString());
        FakeAccountAccess account;
        AppRouter router;
        router.setSection(AppSection::Screenshot);
        RootEnvironment environment;
        environment.pages = listPage;
        MainWindow window(router, account, std::move(environment));
        setAppearance(&window, appearance);
        window.show();
        AuthView* auth = authOf(*window.gate());
        ASSERT_NE(auth, nullptr);
        const int formTop = inWindow(auth).top();
        window.showNotice(unreadableTitle, unreadable);
        QCoreApplication::processEvents();
        WindowNotice* notice = window.notice();
        ASSERT_TRUE(notice->isVisible());
        EXPECT_EQ(notice->title(), unreadableTitle);
        EXPECT_EQ(notice->message(), unreadable);
        // Over the sign-in screen: centred above the form, which moved down to make room.
        const QRect card = inWindow(notice->card());
        EXPECT_EQ(card.center().x(), window.rect().center().x());
        EXPECT_LE(card.width(), WindowNotice::signInWidth);
        EXPECT_GE(inWindow(authOf(*window.gate())).top(), card.bottom()) << "the form is under the card";
        EXPECT_GT(inWindow(authOf(*window.gate())).top(), formTop);
        for (QLabel* label : notice->findChildren<QLabel*>())  // wrapped lines are never cut off
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        ASSERT_TRUE(window.grab().toImage().save(folder + u"/notice-sign-in-"_s + suffix + u".png"_s));

        // Signed in: the first thing in the page column, the page's header whole below it.
        account.setStatus(Account::Status::SignedIn);
        QCoreApplication::processEvents();
        RootView* root = rootOf(*window.gate());
        ASSERT_NE(root, nullptr);
        for (const auto& [shownTitle, shown, name] :
             {std::tuple{unreadableTitle, unreadable, u"ports-unreadable"_s},
              std::tuple{stoppedTitle, stopped, u"backend-stopped"_s}}) {
            SCOPED_TRACE(name.toStdString());
            window.showNotice(shownTitle, shown);
            QCoreApplication::processEvents();
            ASSERT_TRUE(notice->isVisible());
            EXPECT_EQ(notice->title(), shownTitle);
            auto* header = root->page()->findChild<PageHeader*>();
            ASSERT_NE(header, nullptr);
            const QRect placed = inWindow(notice->card());
            const QRect pageColumn = inWindow(root->page()->parentWidget());
            EXPECT_EQ(placed.left(), pageColumn.left() + WindowNotice::pageSide);
            EXPECT_GE(placed.top(), root->pageTop());
            EXPECT_LE(placed.right(), pageColumn.right() - WindowNotice::pageSide + 1);
            for (QWidget* control : std::initializer_list<QWidget*>{header->findChild<PageTitle*>(),
                                                                    header->searchField(),
                                                                    header->findChild<PrimaryAction*>()}) {
                ASSERT_NE(control, nullptr);
                const QRect at = inWindow(control);
                EXPECT_FALSE(placed.intersects(at)) << control->metaObject()->className();
                EXPECT_TRUE(window.rect().contains(at)) << control->metaObject()->className();
                EXPECT_GE(at.top(), placed.bottom() + 12) << control->metaObject()->className();
            }
            for (QLabel* label : notice->findChildren<QLabel*>())
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
            ASSERT_TRUE(window.grab().toImage().save(folder + u"/notice-"_s + name + u'-' + suffix + u".png"_s));
        }
        // The page keeps its room when the sidebar is collapsed too.
        root->setSidebarCollapsed(true);
        QCoreApplication::processEvents();
        EXPECT_EQ(inWindow(notice->card()).left(), inWindow(root->page()->parentWidget()).left() + WindowNotice::pageSide);
        ASSERT_TRUE(window.grab().toImage().save(folder + u"/notice-collapsed-"_s + suffix + u".png"_s));

        // First shown while signed in, in a window that never showed it: whole too.
        {
            FakeAccountAccess signedIn;
            signedIn.currentStatus = Account::Status::Loading;
            RootEnvironment pages;
            pages.pages = listPage;
            MainWindow later(router, signedIn, std::move(pages));
            setAppearance(&later, appearance);
            later.show();
            QCoreApplication::processEvents();
            signedIn.setStatus(Account::Status::SignedIn);
            QCoreApplication::processEvents();
            later.showNotice(stoppedTitle, stopped);
            QCoreApplication::processEvents();
            const QRect card = inWindow(later.notice()->card());
            EXPECT_GT(card.height(), 60);
            auto* header = rootOf(*later.gate())->page()->findChild<PageHeader*>();
            ASSERT_NE(header, nullptr);
            EXPECT_GE(inWindow(header).top(), card.bottom() + 12);
        }

        // Withdrawn only by its own title; OK gives the room back.
        window.withdrawNotice(unreadableTitle);
        EXPECT_TRUE(notice->isVisible());
        window.withdrawNotice(stoppedTitle);
        EXPECT_FALSE(notice->isVisible());
        window.showNotice(stoppedTitle, stopped);
        QCoreApplication::processEvents();
        const int pushed = inWindow(root->page()).top();
        notice->okButton()->click();
        QCoreApplication::processEvents();
        EXPECT_FALSE(notice->isVisible());
        EXPECT_EQ(inWindow(root->page()).top(), root->pageTop());
        EXPECT_LT(inWindow(root->page()).top(), pushed);

        // A sign-out takes the notice back to the sign-in screen, still shown.
        window.showNotice(stoppedTitle, stopped);
        account.setStatus(Account::Status::SignedOut);
        QCoreApplication::processEvents();
        ASSERT_TRUE(notice->isVisible());
        EXPECT_EQ(notice->parentWidget(), &window);
        EXPECT_GE(inWindow(authOf(*window.gate())).top(), inWindow(notice->card()).bottom());
    }
}

}  // namespace
}  // namespace corvane::test
