// The Requests section in the real main window fits the window at its smallest size and at a wide one,
// in both appearances: nothing of the page reaches past its column, nothing scrolls sideways.
#include "pages/RequestsFixture.h"

#include "FakeAccountAccess.h"
#include "MainWindowTesting.h"
#include "app/AccountGate.h"
#include "app/AppRouter.h"
#include "app/MainWindow.h"
#include "app/RootView.h"
#include "app/Sidebar.h"
#include "pages/RequestFold.h"
#include "support/TitledPage.h"
#include "ui/Appearance.h"
#include "ui/BasicViews.h"
#include "ui/IntroCard.h"
#include "ui/ListPage.h"
#include "ui/SelectionControls.h"

#include <QDir>
#include <QLayout>
#include <QScrollBar>

using namespace corvane;
using namespace corvane::test;
using namespace Qt::StringLiterals;

namespace {

// The visible widgets of the column that reach past its right edge, padding excluded: what the
// window cuts off or the column squeezes.
QStringList pastTheColumn(const QWidget* column)
{
    // findChildren searches the whole tree below the column, so deeply nested widgets are measured
    // as well as its direct children.
    const int right = column->width() - column->layout()->contentsMargins().right();
    QStringList past;
    for (const QWidget* child : column->findChildren<QWidget*>()) {
        // isVisibleTo() goes by the widgets' own hidden state up to the column. Child windows are
        // left out because they are placed apart from the column's layout.
        if (!child->isVisibleTo(column) || child->isWindow())
            continue;
        // The mapped point lies one past the child's last pixel, so touching the margin is
        // allowed. In a column 400 wide with a right margin of 20, right is 380: a child at x 300
        // and 80 wide reaches 380 and passes, one 81 wide is listed.
        const int reaches = child->mapTo(column, QPoint(child->width(), 0)).x();
        if (reaches > right) {
            QString name = QString::fromLatin1(child->metaObject()->className());
            if (const auto* label = qobject_cast<const QLabel*>(child))
                name += u" \""_s + label->text() + u'"';
            past.append(name + u" to "_s + QString::number(reaches) + u" of "_s + QString::number(right));
        }
    }
    return past;
}

class RequestsPageFits : public RequestsFixture {
protected:
    // As a member of the fixture it outlives each RequestLinks that the test body builds from its
    // calls.
    FakeRequests nobody;  // an account without links
};

TEST_F(RequestsPageFits, TheRequestsPageFitsTheSmallestWindowAndAWideOne)
{
    // One long name, one short one and one link without a name give the rows different widths to
    // cope with.
    account.links = {requestLink(u"bugs"_s, u"Bug reports from the support team for the billing pages"_s),
                     requestLink(u"welcome"_s, u"Onboarding walkthroughs"_s, true, u"recording"_s),
                     requestLink(u"off"_s, std::nullopt, false, u"screenshot"_s)};
    // Two of the items belong to "bugs", the link whose fold is opened below, so rows with a long
    // and a short title are measured too.
    openLibraries({sent(MediaKind::Screenshot, u"bugs"_s, 3, u"The invoice page shows the old total after a refund"_s),
                   sent(MediaKind::Screenshot, u"bugs"_s, 9, u"Checkout"_s)},
                  {sent(MediaKind::Recording, u"welcome"_s, 20, u"First steps in the new dashboard, with sound"_s)});
    const QString folder = QStringLiteral(RENDER_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));

    // Each pairing of appearance and link state gets a new window, which then goes through three
    // sizes: 2 x 2 x 3 = 12 rounds of checks.
    for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        const QString suffix = appearance == Appearance::Light ? u"light"_s : u"dark"_s;
        for (const bool withLinks : {true, false}) {
            FakeAccountAccess signedIn;
            signedIn.currentStatus = Account::Status::SignedIn;
            AppRouter router;
            router.setSection(AppSection::Requests);
            RootEnvironment environment;
            std::unique_ptr<RequestLinks> none;
            // Built only for the empty account; with links it stays null, and the choice below
            // then never dereferences it.
            if (!withLinks)
                none = std::make_unique<RequestLinks>(nobody.calls_(), *screenshots, *recordings, defaults, clock);
            RequestLinks& shownLinks = withLinks ? *links : *none;
            // The factory captures locals by reference. They are declared before the window, so
            // they are still there while the window and its pages are destroyed.
            environment.pages = [&](AppSection section, QWidget* parent) -> QWidget* {
                if (section == AppSection::Requests)
                    return new RequestsView(shownLinks, coordinator, clock, QUrl(u"http://site.test"_s), parent);
                return titledPage(section, parent);
            };
            MainWindow window(router, signedIn, std::move(environment));
            setAppearance(&window, appearance);
            window.resize(MainWindow::minimumWindowSize);
            window.show();
            // The last time small again, with a link selected: the selection bar above the folds.
            const std::vector<QSize> sizes{MainWindow::minimumWindowSize, QSize(1440, 900), MainWindow::minimumWindowSize};
            for (size_t pass = 0; pass < sizes.size(); ++pass) {
                const QSize size = sizes[pass];
                // Only the third pass with links selects. Without links that pass still checks the
                // way back from wide to small.
                const bool selecting = withLinks && pass + 1 == sizes.size();
                SCOPED_TRACE(testing::Message() << suffix.toStdString() << ' ' << size.width()
                                                << (withLinks ? " with links" : " empty") << (selecting ? " selecting" : ""));
                window.resize(size);
                // The checks read laid-out geometry, so the events that the resize causes have to
                // be handled first.
                settle();
                settle();
                // A widget does not shrink below its minimum size. If the window had kept another
                // size, the comparisons with size below would mean nothing.
                ASSERT_EQ(window.size(), size);
                RootView* root = rootOf(*window.gate());
                ASSERT_NE(root, nullptr);
                auto* page = qobject_cast<RequestsView*>(root->page());
                ASSERT_NE(page, nullptr);
                // toggleOpen() flips the fold and the window is kept between passes, so without
                // this check the second pass would close it and its rows would go unmeasured.
                if (withLinks && !page->open().contains(u"bugs"_s)) {
                    page->toggleOpen(u"bugs"_s);
                    settle();
                }
                ASSERT_EQ(page->filteredLinks().size(), withLinks ? 3 : 0);
                if (selecting) {
                    // Selected in the window's last pass, so the earlier passes measure the page
                    // without the selection bar.
                    page->toggleLinkSelection(u"bugs"_s);
                    settle();
                    ASSERT_NE(page->selectionBar(), nullptr);
                    ASSERT_TRUE(page->selectionBar()->isVisible());
                }
                ListPage* list = page->list();
                // What is left for the page beside a sidebar at its expanded width.
                const int room = size.width() - Sidebar::expandedWidth;
                EXPECT_LE(page->minimumSizeHint().width(), room);
                EXPECT_LE(list->widget()->minimumSizeHint().width(), list->viewport()->width());
                // A scroll bar whose maximum is 0 has no range, so the content cannot be moved
                // sideways.
                EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0) << "nothing scrolls sideways";
                EXPECT_LE(page->mapTo(&window, QPoint(page->width(), 0)).x(), size.width()) << "the page is cut off";
                EXPECT_LE(list->column()->width(), list->viewport()->width());
                // Compared with an empty list instead of asking isEmpty(), so that a failure
                // prints each widget with its reach and the limit.
                EXPECT_EQ(pastTheColumn(list->column()), QStringList());
                // The intro's title and message and the main action whole: no text is squeezed.
                for (const QLabel* label : list->column()->findChildren<QLabel*>()) {
                    if (!label->isVisibleTo(list->column()) || label->text().isEmpty())
                        continue;
                    SCOPED_TRACE(label->text().toStdString());
                    // A row's title too long for its line ends in an ellipsis, as rows' titles do.
                    const auto* themed = qobject_cast<const ThemedLabel*>(label);
                    // Only a ThemedLabel that shows a shortened text ending in an ellipsis is let
                    // off. A plain QLabel gives a null cast and is always measured.
                    if (themed && themed->shownText() != label->text() && themed->shownText().endsWith(u'…'))
                        continue;
                    EXPECT_GE(label->width(), label->minimumSizeHint().width());
                    if (label->wordWrap()) {
                        // A wrapped label can be wide enough and still lose its last lines, so its
                        // height is checked against what the text needs at this width.
                        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
                    }
                }
                auto* intro = list->column()->findChild<IntroCard*>();
                ASSERT_NE(intro, nullptr);
                EXPECT_GE(intro->width(), intro->minimumSizeHint().width());
                EXPECT_GE(page->newRequestButton()->width(), page->newRequestButton()->minimumSizeHint().width());
                // The name carries state, width and appearance, as in
                // requests-links-1440-dark.png. The empty page's third pass has the same name as
                // its first and replaces that picture.
                ASSERT_TRUE(window.grab().toImage().save(folder + u"/requests-"_s + (selecting ? u"selecting-"_s : withLinks ? u"links-"_s : u"empty-"_s) +
                                                         QString::number(size.width()) + u'-' + suffix + u".png"_s));
            }
        }
    }
}

}  // namespace
