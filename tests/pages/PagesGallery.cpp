/*
 * Renders the dictation and idea pages to PNG files, in a light and a dark round over the same two
 * filled stores. Each round makes fresh views, moves them through list, search, detail and empty
 * states, and hands each state to one lambda that hosts the view in a backdrop, grabs it and
 * writes the file. Little is judged automatically: the files must save, something must be drawn
 * over the background, and search results updated in place must match the earlier ones pixel for
 * pixel.
 */
#include "PagesFixture.h"

#include "../ui/KitFixture.h"
#include "pages/DictationPage.h"
#include "pages/IdeasPage.h"
#include "ui/IntroCard.h"
#include "ui/ListPage.h"
#include "stores/DictationStore.h"
#include "stores/IdeaStore.h"

#include <QDir>
#include <QUuid>

using namespace corvane;
using namespace corvane::test;
using namespace Qt::StringLiterals;

namespace {

// Both pages with records, their details, in both appearances, saved for a person to look at.
class PagesGallery : public PagesFixture {};

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

TEST_F(PagesGallery, BothPagesAndTheirDetailsInBothAppearances)
{
    clock.advance(std::chrono::hours(24 * 300));
    auto dictations = makeStore<DictationStore>(u"Dictations"_s);
    auto ideas = makeStore<IdeaStore>(u"Ideas"_s);
    const QDateTime now = QDateTime::currentDateTime().toUTC();
    const QString texts[] = {
        u"Bom dia a todos, a reunião de planejamento foi adiada para quinta às dez, com a mesma pauta."_s,
        u"Please send the revised budget to the client by Friday and copy the finance team."_s,
        u"Lembrar de comprar café, pão e leite no caminho de volta."_s,
        u"<b>not bold</b> shows as typed"_s,
        u"The café on the corner opens at seven; meet there before the workshop starts."_s,
        QString(),  // made while recognition was away: kept without text, with its Retry
    };
    QStringList dictationIds;
    for (int i = 0; i < 6; ++i) {
        // Oldest first: i = 0 lies 5 * 9000 s, or 12.5 hours, before now, and i = 5 is now itself.
        // Lengths run from 14 to 114 seconds.
        DictationRecord record{newId(), now.addSecs(-qint64(5 - i) * 9000), texts[i], u"voxtralRealtime"_s,
                               u"qwenGroq"_s, 14.0 + i * 20, std::nullopt, std::nullopt};
        // Only the last text is empty, so only the newest dictation is marked as failed.
        record.transcriptFailed = texts[i].isEmpty();
        dictations->add(record, samples(3200));
        // Prepending turns the list newest first: at(0) is the failed dictation, at(1) the one
        // about the café on the corner.
        dictationIds.prepend(record.id);
    }
    const std::tuple<QString, QString, std::optional<double>> ideaTexts[] = {
        {u"Landing page copy"_s, u"Lead with the time saved per week, then show the three steps."_s, 42},
        {u"New idea"_s, QString(), std::nullopt},
        {u"Horta na varanda"_s, u"Tomates cereja e manjericão em vasos grandes, rega automática."_s, 75},
        {u"New idea"_s, QString(), 9},  // spoken while recognition was away
    };
    QStringList ideaIds;
    int index = 0;
    for (const auto& [title, text, seconds] : ideaTexts) {
        // index goes up inside this initialiser, so below it counts from one. The first idea gets
        // 3 * 20000 s before now, the last gets now.
        IdeaRecord record{newId(), now.addSecs(-qint64(3 - index++) * 20000), now, title, text, seconds};
        // True for the fourth idea alone. The second has no text either, but it was never spoken
        // and so has not failed.
        record.transcriptFailed = index == 4;
        // An idea without a length is stored with zero samples.
        ideas->add(record, samples(seconds ? 3200 : 0));
        ideaIds.prepend(record.id);
    }

    const QDir folder(QStringLiteral(CORVANE_PAGES_RENDER_DIR));
    // Creates the folder itself, with missing parents; an existing one also counts as success.
    ASSERT_TRUE(folder.mkpath(u"."_s));
    for (const auto& [appearance, suffix, background] :
         {std::tuple{Appearance::Light, u"light"_s, QColor(246, 246, 248)},
          std::tuple{Appearance::Dark, u"dark"_s, QColor(30, 30, 32)}}) {
        const auto save = [&](QWidget& page, const QString& name) {
            Backdrop backdrop(appearance, background);
            // Without margins the page starts at the image's corner, so positions in the view can
            // be used on the grabbed image, as the row comparison below does.
            backdrop.column()->setContentsMargins(0, 0, 0, 0);
            page.setParent(&backdrop);
            backdrop.column()->addWidget(&page);
            backdrop.setFixedSize(1000, 760);
            backdrop.show();
            settle();
            const QImage image = backdrop.grab().toImage();
            // Names join page state and appearance, as in "dictation-list-light.png". A failed
            // save is recorded without leaving the lambda, so the page is still detached below.
            EXPECT_TRUE(image.save(folder.filePath(name + u'-' + suffix + u".png"_s)));
            // The page lives on the caller's stack. Left as a child, it would be deleted by the
            // backdrop's destructor when this lambda returns.
            page.setParent(nullptr);
            bool drawn = false;
            // Looks at every third pixel both ways and stops at the first that differs from the
            // background; a page that painted nothing leaves drawn false.
            for (int y = 0; y < image.height() && !drawn; y += 3)
                for (int x = 0; x < image.width() && !drawn; x += 3)
                    drawn = image.pixelColor(x, y) != background;
            EXPECT_TRUE(drawn) << name.toStdString();
            return image;
        };
        {
            DictationView view(*dictations, coordinator, clock);
            save(view, u"dictation-list"_s);
            view.setSearch(u"cafe"_s);
            const QImage searched = save(view, u"dictation-search"_s);
            // Typed on over the same dictations: the rows change in place and look as if made afresh
            // (below the intro card, whose wave moves on its own).
            view.setSearch(u"caf"_s);
            view.setSearch(u"cafe"_s);
            const QImage typedOn = save(view, u"dictation-search-typed-on"_s);
            const auto* card = view.list()->findChild<IntroCard*>();
            ASSERT_NE(card, nullptr);
            // The card's bottom edge in the view's coordinates, where the compared area begins.
            const int below = card->mapTo(&view, QPoint(0, card->height())).y();
            // The card must end inside the image, or the comparison would cover no rows and prove
            // nothing.
            ASSERT_GT(below, 0);
            ASSERT_LT(below, searched.height());
            const QRect rows(0, below, searched.width(), searched.height() - below);
            EXPECT_EQ(typedOn.copy(rows), searched.copy(rows));
            view.setSearch({});
            view.open(dictationIds.at(1));
            save(view, u"dictation-detail"_s);
            view.open(dictationIds.at(0));
            save(view, u"dictation-detail-failed"_s);
        }
        {
            IdeasView view(*ideas, coordinator);
            save(view, u"ideas-list"_s);
            // ideaIds is newest first too: at(1) is the balcony garden idea, at(2) the empty one
            // never spoken, at(0) the failed one.
            view.open(ideaIds.at(1));
            save(view, u"idea-detail"_s);
            view.open(ideaIds.at(2));
            save(view, u"idea-detail-new"_s);
            view.open(ideaIds.at(0));
            save(view, u"idea-detail-failed"_s);
        }
        {
            // A store of its own with nothing added, since the shared one already holds four
            // ideas.
            auto empty = makeStore<IdeaStore>(u"Empty"_s);
            IdeasView view(*empty, coordinator);
            save(view, u"ideas-empty"_s);
        }
    }
}

}  // namespace
