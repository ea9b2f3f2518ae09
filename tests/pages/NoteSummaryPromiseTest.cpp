// What a note's empty thoughts promise: on the running note's panel and on a saved note's page, a
// summary at the end only while one will come, with "Auto summary" on (its key, as the settings' switch
// stores it) and a language model to make it; both follow either as it changes.
#include "notetaker/NotetakerHarness.h"

#include "notetaker/panels/NotesPanel.h"
#include "notetaker/panels/NotesView.h"
#include "pages/MeetingDetailView.h"
#include "pages/PageSupport.h"
#include "speech/LanguageModelStatus.h"
#include "ui/Motion.h"

#include <QLabel>
#include <QScopeGuard>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

class NoteSummaryPromise : public ::testing::Test {
protected:
    NoteSummaryPromise()
    {
        Motion::setEnabled(false);
        h.controller->setNotesPanelFactory(NotesPanel::factory(h.defaults));
        h.controller->startOrShow();
        saved = h.store->newRecord(MeetingStore::newNoteTitle, std::nullopt, std::nullopt);
        saved.endedAt = h.clock.now();
        h.store->save(saved);
    }
    ~NoteSummaryPromise() override
    {
        LanguageModelStatus::shared().setMissing(false);
        Motion::setEnabled(true);
    }

    [[nodiscard]] NotesView& panel() const
    {
        return *static_cast<NotesPanel*>(h.controller->existingNotesPanel())->view();
    }
    [[nodiscard]] std::unique_ptr<MeetingDetailView> page()
    {
        return std::make_unique<MeetingDetailView>(*h.store, saved.id, QStringList{saved.id}, SearchQuery{},
                                                   SummaryTab::Services{h.clock, [](const QString&) {}, [](const QUrl&) {}},
                                                   [](const QString&) {}, [] {});
    }
    static QString pageText(const MeetingDetailView& page)
    {
        return page.thoughts() && page.thoughts()->placeholder() ? page.thoughts()->placeholder()->text()
                                                                 : u"<no placeholder>"_s;
    }

    test::NotetakerHarness h;
    MeetingStore::Record saved;
};

TEST_F(NoteSummaryPromise, ASummaryIsPromisedOnlyWhileAutoSummaryIsOnAndAModelIsThere)
{
    const auto onPage = page();
    struct Row {
        std::optional<bool> autoSummary;  // none: nothing stored, as on a fresh install (on)
        bool missing;
        bool promised;
    };
    const Row rows[] = {
        {std::nullopt, false, true}, {false, false, false}, {true, false, true}, {true, true, false},
        {false, true, false},        {false, false, false}, {true, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "auto summary " << row.autoSummary.value_or(true) << ", missing "
                                        << row.missing);
        if (row.autoSummary)
            h.defaults.set(MeetingStore::summarizeKey, *row.autoSummary);
        LanguageModelStatus::shared().setMissing(row.missing);
        const QString expected =
            row.promised ? NotesView::thoughtsPlaceholderText : NotesView::thoughtsPlaceholderWithoutSummary;
        EXPECT_EQ(panel().thoughtsPlaceholder()->text(), expected);
        EXPECT_EQ(pageText(*onPage), expected);
    }

    // A panel and a page made while Auto summary is off start without the promise.
    h.defaults.set(MeetingStore::summarizeKey, false);
    NotesView later(*h.controller, [] {});
    EXPECT_EQ(later.thoughtsPlaceholder()->text(), NotesView::thoughtsPlaceholderWithoutSummary);
    EXPECT_EQ(pageText(*page()), NotesView::thoughtsPlaceholderWithoutSummary);
}

}  // namespace
}  // namespace corvane
