/*
 * Checks the fixed set of application sections and the router that holds the current one. The
 * section tests compare the sidebar lists, titles and symbols with literal values, so moving or
 * renaming a section means changing the expectations here too. The router test takes one object
 * through a sequence of calls, so its later checks depend on the earlier ones.
 */
#include "app/AppRouter.h"
#include "app/AppSection.h"

#include <QSignalSpy>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

TEST(AppSection, SidebarListsHoldEveryCaseOnceWithTheNotetakerFourth)
{
    EXPECT_EQ(AppSections::primary.size(), 8u);
    EXPECT_EQ(AppSections::primary[3], AppSection::Notetaker);
    EXPECT_EQ(AppSections::primary[0], AppSection::Dictation);
    EXPECT_EQ(AppSections::footer.size(), 1u);
    EXPECT_EQ(AppSections::footer[0], AppSection::Settings);
    // A multiset ignores order but keeps duplicates: a section listed twice here and once in
    // allAppSections fails, where a plain set would hide it.
    std::multiset<AppSection> together(AppSections::primary.begin(), AppSections::primary.end());
    together.insert(AppSections::footer.begin(), AppSections::footer.end());
    EXPECT_EQ(together, std::multiset<AppSection>(allAppSections.begin(), allAppSections.end()));
}

TEST(AppSection, TitlesAndSymbols)
{
    const struct {
        AppSection section;
        QString title;
        QString symbol;
    } cases[] = {
        {AppSection::Dictation, u"Dictation"_s, u"mic"_s},
        {AppSection::Notetaker, u"Notetaker"_s, u"note.text"_s},
        {AppSection::Ideas, u"Ideas"_s, u"lightbulb"_s},
        {AppSection::Tasks, u"Tasks"_s, u"checklist"_s},
        {AppSection::Screenshot, u"Screenshot"_s, u"camera.viewfinder"_s},
        {AppSection::Recording, u"Recording"_s, u"record.circle"_s},
        {AppSection::Requests, u"Requests"_s, u"tray.and.arrow.down"_s},
        {AppSection::Dictionary, u"Dictionary"_s, u"character.book.closed"_s},
        {AppSection::Settings, u"Settings"_s, u"gearshape"_s},
    };
    // Bindings named title and symbol would hide the functions called in the body.
    for (const auto& [section, sectionTitle, sectionSymbol] : cases) {
        EXPECT_EQ(title(section), sectionTitle);
        EXPECT_EQ(symbol(section), sectionSymbol);
    }
}

TEST(AppRouter, StartsOnDictationAndSignalsOnlyARealChange)
{
    AppRouter router;
    EXPECT_EQ(router.section(), AppSection::Dictation);
    QSignalSpy changed(&router, &AppRouter::sectionChanged);
    router.setSection(AppSection::Dictation);
    EXPECT_EQ(changed.count(), 0);
    router.setSection(AppSection::Tasks);
    router.setSection(AppSection::Tasks);
    // Fatal on failure, because at(0) below needs a recorded signal; the repeated Tasks call must
    // not add a second.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<AppSection>(), AppSection::Tasks);
    EXPECT_EQ(router.section(), AppSection::Tasks);
}

}  // namespace
}  // namespace corvane
