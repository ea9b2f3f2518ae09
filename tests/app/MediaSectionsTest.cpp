// The Screenshots and Recordings sections in the root view: each visit starts its page afresh.

#include "pages/MediaPagesFixture.h"

#include "FakeAccountAccess.h"
#include "app/AccountGate.h"
#include "app/AppRouter.h"
#include "app/MainWindow.h"
#include "app/RootView.h"
#include "app/Sidebar.h"
#include "pages/MediaLibraryView.h"
#include "pages/MediaRow.h"
#include "support/TitledPage.h"
#include "ui/ListPage.h"
#include "ui/Rows.h"
#include "ui/Appearance.h"
#include "ui/SelectionControls.h"

#include <QDir>
#include <QScrollBar>

using namespace corvane;
using namespace corvane::test;
using namespace Qt::StringLiterals;

namespace {

class MediaSectionsTest : public MediaPagesFixture {
protected:
    // The two media sections over these libraries; every other section a titled page.
    RootEnvironment mediaPages(MediaLibrary& screenshots, MediaLibrary& recordings)
    {
        RootEnvironment environment;
        // The factory runs after this function has returned, whenever a section needs its page. It
        // reaches the libraries through the reference parameters, and coordinator and clock
        // through this, so the caller's libraries must outlive every view that uses the
        // environment.
        environment.pages = [&, this](AppSection section, QWidget* parent) -> QWidget* {
            if (section == AppSection::Screenshot)
                return new MediaLibraryView(screenshots, coordinator, clock, parent);
            if (section == AppSection::Recording)
                return new MediaLibraryView(recordings, coordinator, clock, parent);
            return test::titledPage(section, parent);
        };
        return environment;
    }
};

TEST_F(MediaSectionsTest, SwitchingSectionClearsTheSearchAndTheSelection)
{
    // The word searched for below is in this title and not in the file name a.png, and it differs
    // in case: "login" against "Login page".
    MediaRecord shot = record(MediaKind::Screenshot, u"a.png"_s);
    shot.title = u"Login page"_s;
    MediaRecord movie = record(MediaKind::Recording, u"b.mp4"_s);
    auto screenshots = open(MediaKind::Screenshot, {shot});
    auto recordings = open(MediaKind::Recording, {movie});
    AppRouter router;
    RootEnvironment environment = mediaPages(*screenshots, *recordings);
    RootView root(router, environment);
    root.resize(1240, 820);
    root.show();

    router.setSection(AppSection::Screenshot);
    settle();
    // Looked up only after settle(), once the section change has taken effect.
    auto* page = qobject_cast<MediaLibraryView*>(root.page());
    ASSERT_NE(page, nullptr);
    page->header()->setSearch(u"login"_s);
    settle();
    // Ticking the row's box selects it. The two assertions that follow make sure there is a search
    // and a selection to lose; without them the emptiness checks in the loop could pass on a page
    // that never had either.
    page->row(shot.id)->itemRow()->box()->click();
    ASSERT_EQ(page->selection(), QSet<QString>{shot.id});
    ASSERT_NE(page->selectionBar(), nullptr);

    // Recordings comes first so that the second step returns to Screenshots, the page that held
    // the search and the selection. That return is where kept state would show.
    for (const auto [section, kind] : {std::pair{AppSection::Recording, MediaKind::Recording},
                                       std::pair{AppSection::Screenshot, MediaKind::Screenshot}}) {
        router.setSection(section);
        settle();
        // Fetched again on each step, since the pointer from the previous section may no longer be
        // the page on show.
        page = qobject_cast<MediaLibraryView*>(root.page());
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->kind(), kind);
        // The view's own search and the text in its header are checked separately, because
        // clearing one does not prove the other was cleared.
        EXPECT_TRUE(page->search().isEmpty());
        EXPECT_TRUE(page->header()->search().isEmpty());
        EXPECT_TRUE(page->selection().isEmpty());
        EXPECT_EQ(page->selectionBar(), nullptr);
    }
}

// At the window's smallest size both media pages fit beside the sidebar: nothing is cut off at the right
// and nothing scrolls sideways. Rendered there and at a wide size, light and dark, for people to look at.
TEST_F(MediaSectionsTest, BothMediaPagesFitTheSmallestWindow)
{
    // The long file name and titles put pressure on the width: a row that refused to shorten its
    // text would push the page past the window's edge.
    MediaRecord shot = record(MediaKind::Screenshot, u"Screenshot 2026-03-04 at 09.14.55 of the quarterly board deck.png"_s);
    shot.title = u"Quarterly chart with the revenue by region, before the board meeting"_s;
    MediaRecord older = record(MediaKind::Screenshot, u"Screenshot 2026-03-03 at 17.02.11.png"_s, 60 * 20);
    MediaRecord movie = record(MediaKind::Recording, u"Screen Recording 1.mp4"_s, 3);
    movie.title = u"Onboarding walkthrough for the new support team, with the billing questions"_s;
    auto screenshots = open(MediaKind::Screenshot, {shot, older});
    auto recordings = open(MediaKind::Recording, {movie});
    const QString folder = QStringLiteral(RENDER_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));

    for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        const QString suffix = appearance == Appearance::Light ? u"light"_s : u"dark"_s;
        FakeAccountAccess account;
        // The gate shows the root view only for a signed-in account; otherwise the cast of its
        // content below would give null and end the test.
        account.currentStatus = Account::Status::SignedIn;
        AppRouter router;
        RootEnvironment environment = mediaPages(*screenshots, *recordings);
        MainWindow window(router, account, environment);
        setAppearance(&window, appearance);
        window.show();
        for (const QSize size : {MainWindow::minimumWindowSize, QSize(1440, 900)}) {
            window.resize(size);
            for (const AppSection section : {AppSection::Screenshot, AppSection::Recording}) {
                // Labels a failure with the combination that caused it, such as "light 1440"
                // followed by the section's number.
                SCOPED_TRACE(testing::Message() << suffix.toStdString() << ' ' << size.width() << ' ' << int(section));
                router.setSection(section);
                settle();
                settle();
                // A widget cannot be resized below its minimum, so a layout that needs more room
                // would leave the window larger than asked, and the comparisons with size below
                // would measure the wrong thing.
                ASSERT_EQ(window.size(), size);
                auto* root = qobject_cast<RootView*>(window.gate()->content());
                ASSERT_NE(root, nullptr);
                auto* page = qobject_cast<MediaLibraryView*>(root->page());
                ASSERT_NE(page, nullptr);
                ListPage* list = page->list();
                // Beside the expanded sidebar, the page's column asks for no more than the room it has.
                const int room = size.width() - Sidebar::expandedWidth;
                EXPECT_LE(page->minimumSizeHint().width(), room);
                // The viewport is the part of the list that shows content, so rows wider than it
                // would have to scroll or be cut.
                EXPECT_LE(list->widget()->minimumSizeHint().width(), list->viewport()->width());
                // A maximum of 0 means the scroll bar has no range to move through.
                EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0) << "nothing scrolls sideways";
                // The point at x = width() lies just past the page's last pixel, so equality is
                // still a fit: in the 1440 wide window 1440 passes and 1441 fails.
                EXPECT_LE(page->mapTo(&window, QPoint(page->width(), 0)).x(), size.width()) << "nothing is cut off";
                const QString name = section == AppSection::Screenshot ? u"screenshots"_s : u"recordings"_s;
                // Section, width and appearance all go into the name, as in
                // media-screenshots-1440-light.png, to keep the renders apart. A picture that
                // cannot be written ends the test.
                ASSERT_TRUE(window.grab().toImage().save(folder + u"/media-"_s + name + u'-' +
                                                         QString::number(size.width()) + u'-' + suffix + u".png"_s));
            }
        }
    }
}

}  // namespace
