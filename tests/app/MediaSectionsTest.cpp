// The Screenshots and Recordings sections in the root view: each visit starts its page afresh.

#include "pages/MediaPagesFixture.h"

#include "app/AppRouter.h"
#include "app/RootView.h"
#include "pages/MediaLibraryView.h"
#include "pages/MediaRow.h"
#include "support/TitledPage.h"
#include "ui/ListPage.h"
#include "ui/Rows.h"
#include "ui/SelectionControls.h"

using namespace corvane;
using namespace corvane::test;
using namespace Qt::StringLiterals;

namespace {

class MediaSectionsTest : public MediaPagesFixture {};

TEST_F(MediaSectionsTest, SwitchingSectionClearsTheSearchAndTheSelection)
{
    MediaRecord shot = record(MediaKind::Screenshot, u"a.png"_s);
    shot.title = u"Login page"_s;
    MediaRecord movie = record(MediaKind::Recording, u"b.mp4"_s);
    auto screenshots = open(MediaKind::Screenshot, {shot});
    auto recordings = open(MediaKind::Recording, {movie});
    AppRouter router;
    RootEnvironment environment;
    environment.pages = [&](AppSection section, QWidget* parent) -> QWidget* {
        if (section == AppSection::Screenshot)
            return new MediaLibraryView(*screenshots, coordinator, clock, parent);
        if (section == AppSection::Recording)
            return new MediaLibraryView(*recordings, coordinator, clock, parent);
        return test::titledPage(section, parent);
    };
    RootView root(router, environment);
    root.resize(1240, 820);
    root.show();

    router.setSection(AppSection::Screenshot);
    settle();
    auto* page = qobject_cast<MediaLibraryView*>(root.page());
    ASSERT_NE(page, nullptr);
    page->header()->setSearch(u"login"_s);
    settle();
    page->row(shot.id)->itemRow()->box()->click();
    ASSERT_EQ(page->selection(), QSet<QString>{shot.id});
    ASSERT_NE(page->selectionBar(), nullptr);

    for (const auto [section, kind] : {std::pair{AppSection::Recording, MediaKind::Recording},
                                       std::pair{AppSection::Screenshot, MediaKind::Screenshot}}) {
        router.setSection(section);
        settle();
        page = qobject_cast<MediaLibraryView*>(root.page());
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->kind(), kind);
        EXPECT_TRUE(page->search().isEmpty());
        EXPECT_TRUE(page->header()->search().isEmpty());
        EXPECT_TRUE(page->selection().isEmpty());
        EXPECT_EQ(page->selectionBar(), nullptr);
    }
}

}  // namespace
