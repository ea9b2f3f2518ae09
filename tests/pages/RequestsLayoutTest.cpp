// How the requests page is made and painted: folds and rows made as the list scrolls, each painted once
// where it is placed, and the intro message measured as a plain label.
#include "RequestsPageTesting.h"

#include "pages/RequestFold.h"
#include "ui/BasicViews.h"
#include "ui/Theme.h"

#include <QScrollBar>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Sixty items under one of forty links make both the list of folds and the open fold longer than
// the view. What lies far down is first shown to be missing, then made by scrolling, and from then
// on widgets are compared by pointer to show that they were kept and not rebuilt.
TEST_F(RequestsPageTest, FoldsAndRowsAreMadeAsTheListScrollsAndAnArrivalKeepsTheRowsShown)
{
    QList<MediaRecord> shots;
    // From 10 to 69 minutes ago: the first shot is the newest and the last the oldest.
    for (int i = 0; i < 60; ++i)
        shots.append(sent(MediaKind::Screenshot, u"l00"_s, 10 + i));
    openLibraries(shots);
    // The number is padded to two digits, so 3 gives "l03" and the last link is "l39".
    for (int i = 0; i < 40; ++i)
        account.links.push_back(requestLink(u"l%1"_s.arg(i, 2, 10, QChar(u'0')), u"Link %1"_s.arg(i)));
    RequestsView* view = showPage();
    QScrollBar* bar = view->list()->verticalScrollBar();
    // Goes to the end again in each round, because the maximum can grow as more is made. It stops
    // after 60 rounds at the latest, so a list that never gets there fails in the expectation that
    // follows and does not hang.
    const auto scrollToEnd = [&](const std::function<bool()>& done) {
        for (int round = 0; round < 60 && !done(); ++round) {
            bar->setValue(bar->maximum());
            settle();
        }
    };
    ASSERT_NE(view->fold(u"l00"_s), nullptr);
    EXPECT_EQ(view->fold(u"l39"_s), nullptr) << "a fold far below the view is not made yet";
    scrollToEnd([&] { return view->fold(u"l39"_s) != nullptr; });
    EXPECT_NE(view->fold(u"l39"_s), nullptr) << "scrolling down makes it";

    // Back at the top before opening, so that the first rows of this fold are the ones near the
    // view.
    bar->setValue(0);
    view->toggleOpen(u"l00"_s);
    settle();
    RequestFold* fold = view->fold(u"l00"_s);
    EXPECT_LT(fold->rows().size(), 60) << "only the rows near the view are made";
    EXPECT_GT(fold->rows().size(), 0);
    scrollToEnd([&] { return fold->rows().size() == 60; });
    ASSERT_EQ(fold->rows().size(), 60);
    EXPECT_EQ(fold->rows().last()->record().id, shots.last().id) << "in order, the oldest last";

    // An item arriving in the open fold: the rows already made stay, the new one comes first.
    MediaRow* kept = fold->row(shots.first().id);
    // Zero minutes ago is newer than the newest shot at 10, so its place is above all the rows
    // made so far.
    const MediaRecord arrived = sent(MediaKind::Screenshot, u"l00"_s, 0);
    screenshots->applyRemote(arrived.id, json::encode(arrived.toJson(), json::Format::Compact));
    settle();
    ASSERT_EQ(fold->rows().size(), 61);
    EXPECT_EQ(fold->rows().first()->record().id, arrived.id);
    // The same pointer as before the arrival: the row was moved down, not made again.
    EXPECT_EQ(fold->row(shots.first().id), kept);
    EXPECT_TRUE(kept->isVisible());
    EXPECT_TRUE(fold->rows().first()->isVisible());
    EXPECT_LT(fold->rows().first()->y(), kept->y()) << "the rows are placed in their order";

    // And going again: the rows made stay, in their places.
    screenshots->applyRemote(arrived.id, std::nullopt);
    settle();
    ASSERT_EQ(fold->rows().size(), 60);
    EXPECT_EQ(fold->rows().first(), kept);
    EXPECT_EQ(fold->row(arrived.id), nullptr);
    EXPECT_TRUE(kept->isVisible());
    // Back at the top of its parent, so no gap is left where the arrival was.
    EXPECT_EQ(kept->y(), 0);
    closePage(view);
}

// An event filter on the application notes the height of a fold at each paint while the page
// opens. The page is settled afterwards, and the noted heights must equal the final one, which
// shows that no fold was painted before its layout was done.
TEST_F(RequestsPageTest, OpeningThePagePaintsEachFoldOnlyAtItsPlacedHeight)
{
    openLibraries({});
    for (int i = 0; i < 40; ++i)
        account.links.push_back(requestLink(u"l%1"_s.arg(i, 2, 10, QChar(u'0')), u"Link %1"_s.arg(i)));
    // The heights each fold is painted at while the page opens: one painted squeezed, before the
    // layouts settle, means the page is painted twice.
    struct Heights final : QObject {
        QHash<QObject*, QList<int>> painted;
        // Returns false, so the event goes on to its widget and the page paints as it would
        // without the filter.
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && qobject_cast<RequestFold*>(watched))
                painted[watched].append(static_cast<QWidget*>(watched)->height());
            return false;
        }
    } heights;
    // Installed before the view exists, so that its very first paint is noted too.
    qApp->installEventFilter(&heights);
    auto* view = new RequestsView(*links, coordinator, clock, QUrl(u"http://site.test"_s));
    view->resize(1240, 820);
    view->show();
    settle();
    qApp->removeEventFilter(&heights);
    // With nothing noted the loop below would pass without checking a fold.
    ASSERT_FALSE(heights.painted.isEmpty());
    for (auto at = heights.painted.cbegin(); at != heights.painted.cend(); ++at) {
        auto* fold = static_cast<RequestFold*>(at.key());
        for (const int height : at.value())
            EXPECT_EQ(height, fold->height()) << qPrintable(fold->link().slug);
        // Equal heights alone would also hold for a fold that stayed squeezed, so the final height
        // is checked against what the fold asks for.
        EXPECT_GE(fold->height(), fold->sizeHint().height()) << qPrintable(fold->link().slug);
    }
    closePage(view);
}

// Notes the geometry of folds and rows at each paint while one fold opens, then compares it with
// where they ended up. Thirty rows are more than the view shows, and the folds below must move
// down to make room, so a paint that came too early has a wrong place to show.
TEST_F(RequestsPageTest, OpeningAFoldPaintsEachOfItsRowsOnceWhereItIsPlaced)
{
    QList<MediaRecord> shots;
    for (int i = 0; i < 30; ++i)
        shots.append(sent(MediaKind::Screenshot, u"l00"_s, 10 + i));
    shots.append(sent(MediaKind::Screenshot, u"l01"_s, 5));
    openLibraries(shots);
    for (int i = 0; i < 4; ++i)
        account.links.push_back(requestLink(u"l%1"_s.arg(i, 2, 10, QChar(u'0')), u"Link %1"_s.arg(i)));
    RequestsView* view = showPage();
    // Both rounds below start from a closed fold; had the page opened it by itself, the first
    // toggle would close it.
    if (view->open().contains(u"l00"_s)) {
        view->toggleOpen(u"l00"_s);
        settle();
    }
    // Where each fold and row is when it is painted: a fold painted before its content is placed
    // shows it closed and the folds below out of place, and the page is painted again.
    struct Places final : QObject {
        QHash<QWidget*, QList<QRect>> painted;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && (qobject_cast<RequestFold*>(watched) || qobject_cast<MediaRow*>(watched)))
                painted[static_cast<QWidget*>(watched)].append(static_cast<QWidget*>(watched)->geometry());
            return false;
        }
    } places;
    // Opened, then opened again with the rows kept while it was closed.
    for (const char* opening : {"opened", "opened again"}) {
        // Emptied so that the second opening is judged by its own paints.
        places.painted.clear();
        qApp->installEventFilter(&places);
        view->toggleOpen(u"l00"_s);
        settle();
        qApp->removeEventFilter(&places);

        const QList<MediaRow*> rows = view->fold(u"l00"_s)->rows();
        qsizetype paintedRows = 0;
        for (auto at = places.painted.cbegin(); at != places.painted.cend(); ++at) {
            if (auto* row = qobject_cast<MediaRow*>(at.key())) {
                EXPECT_TRUE(rows.contains(row)) << opening;
                // Compares the whole list with a list of one place: a row painted twice fails even
                // if both places are right.
                EXPECT_EQ(at.value(), QList<QRect>{row->geometry()}) << opening << ' ' << qPrintable(row->record().id);
                ++paintedRows;
            } else {
                // Folds may be painted more than once, but each time where they finally stand.
                for (const QRect& painted : at.value())
                    EXPECT_EQ(painted, at.key()->geometry())
                        << opening << ' ' << qPrintable(static_cast<RequestFold*>(at.key())->link().slug);
            }
        }
        EXPECT_GT(paintedRows, 0) << opening;
        EXPECT_LT(paintedRows, rows.size()) << opening << ": only the rows in view are painted";
        // Closes the fold again, which gives the next round its closed start.
        view->toggleOpen(u"l00"_s);
        settle();
    }
    closePage(view);
}

// A plain wrapping label with the same text and font serves as the measure. The page's label must
// give the same height at each width, then again after its font and its margins change.
TEST_F(RequestsPageTest, TheIntroMessageMeasuresAsAPlainLabelAtEveryWidthAndFont)
{
    openLibraries({});
    RequestsView* view = showPage();
    ThemedLabel* message = nullptr;
    for (ThemedLabel* label : view->findChildren<ThemedLabel*>()) {
        if (label->text().startsWith(u"Send a link"_s))
            message = label;
    }
    ASSERT_NE(message, nullptr);
    ThemedLabel plain(message->text(), message->font(), Theme::Colors::textSecondary);
    plain.setWordWrap(true);
    // The widths jump up and down, and 120, 397 and 723 come twice, so a height remembered for one
    // width and given for another would show.
    const QList<int> widths{120, 397, 723, 120, 900, 60, 397, 723};
    for (const int width : widths)
        EXPECT_EQ(message->heightForWidth(width), plain.heightForWidth(width)) << width;
    QFont larger = message->font();
    // The same widths are measured again at double size, so a height kept from the smaller font
    // would not match.
    larger.setPointSizeF(larger.pointSizeF() * 2);
    message->setFont(larger);
    plain.setFont(larger);
    for (const int width : widths)
        EXPECT_EQ(message->heightForWidth(width), plain.heightForWidth(width)) << "larger, " << width;
    // The right margin takes 40 from the text: at width 120 it wraps within 80.
    message->setContentsMargins(0, 0, 40, 0);
    plain.setContentsMargins(0, 0, 40, 0);
    for (const int width : widths)
        EXPECT_EQ(message->heightForWidth(width), plain.heightForWidth(width)) << "with a margin, " << width;
    closePage(view);
}

}  // namespace
}  // namespace corvane::test
