// A retry that left the user's text as it was says so on the record's row, under its text, and in its
// detail's subtitle, until the text is edited; rendered in both appearances for a person to look at.
#include "PagesFixture.h"

#include "../ui/KitFixture.h"
#include "pages/DictationPage.h"
#include "pages/IdeasPage.h"
#include "pages/TaskCard.h"
#include "pages/TaskDetailView.h"
#include "pages/TaskRow.h"
#include "stores/DictationStore.h"
#include "stores/IdeaStore.h"
#include "stores/TaskStore.h"
#include "ui/DetailPage.h"
#include "ui/ListPage.h"

#include <QDir>
#include <QLabel>
#include <QUuid>
#include <QVBoxLayout>

#include <functional>
#include <memory>

using namespace corvane;
using namespace corvane::test;
using namespace Qt::StringLiterals;

namespace {

// Adds two helpers to the pages fixture: one reads the labels a person would see, the other saves
// a widget as a picture in the light and the dark appearance.
class RetryKeepsWhatWasTypedOnThePages : public PagesFixture {
protected:
    // The texts shown under a widget, as drawn now.
    static QStringList shownTexts(const QWidget* widget)
    {
        QStringList texts;
        // isVisibleTo asks whether the label would show if the widget did, so it also works for
        // the task row and card below, which are never shown themselves. Plain isVisible would be
        // false for each label there.
        for (const QLabel* label : widget->findChildren<QLabel*>())
            if (label->isVisibleTo(widget) && !label->text().isEmpty())
                texts.append(label->text());
        return texts;
    }

    // Made anew for each appearance, as a page is shown.
    void render(const QString& name, const std::function<std::unique_ptr<QWidget>()>& make)
    {
        const QDir folder(QStringLiteral(CORVANE_PAGES_RENDER_DIR));
        // The path "." makes the folder itself, with its parents. A failure here ends render only;
        // the calling test goes on.
        ASSERT_TRUE(folder.mkpath(u"."_s));
        // The suffix ends the file name, so "retry-kept-task-row" gives
        // retry-kept-task-row-light.png and retry-kept-task-row-dark.png.
        for (const auto& [appearance, suffix, background] :
             {std::tuple{Appearance::Light, u"light"_s, QColor(246, 246, 248)},
              std::tuple{Appearance::Dark, u"dark"_s, QColor(30, 30, 32)}}) {
            Backdrop backdrop(appearance, background);
            backdrop.column()->setContentsMargins(0, 0, 0, 0);
            // Made after the backdrop, so that the page is built with the appearance already
            // chosen. Both the pointer and the parent could delete it, hence the reset below: the
            // page goes first and takes itself off the backdrop's children.
            std::unique_ptr<QWidget> page = make();
            page->setParent(&backdrop);
            backdrop.column()->addWidget(page.get());
            backdrop.setFixedSize(1000, 560);
            backdrop.show();
            // Pending layout and events have to be done before the grab, or the picture could show
            // a half-built page.
            settle();
            EXPECT_TRUE(backdrop.grab().toImage().save(folder.filePath(name + u'-' + suffix + u".png"_s)));
            page.reset();
        }
    }
};

TEST_F(RetryKeepsWhatWasTypedOnThePages, TheRowAndTheDetailSayTheTextWasKept)
{
    const QString notice = VoiceRecordStore::retryHeardNothing;
    auto dictations = makeStore<DictationStore>(u"Dictations"_s);
    const QString dictationId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    dictations->add(DictationRecord{dictationId, clock.now(), u"Call the plumber about the kitchen tap"_s,
                                    u"voxtralRealtime"_s, u"off"_s, 4.0, std::nullopt, std::nullopt},
                    samples(3200));
    dictations->edit(dictationId, u"Call the plumber about the kitchen tap on Monday"_s);
    // An empty transcript is what leads to the "heard nothing" notice. The text was edited by hand
    // just before, so there is typed text for the retry to keep.
    transcriber.transcript = QString();
    (void)dictations->retry(*dictations->record(dictationId), u"whisperTurbo"_s, u"off"_s);
    // The store is checked before any page is made, so a failure further down points to the page
    // and not to the retry.
    ASSERT_EQ(dictations->retryNotice(dictationId), notice);
    {
        DictationView view(*dictations, coordinator, clock);
        showPage(view);
        // The day groups may have built only some of their rows. Asking for the full count makes
        // sure the row looked up next exists.
        if (auto* rows = qobject_cast<DayGroups*>(view.content()))
            rows->ensureBuilt(rows->itemCount());
        DictationRow* row = view.row(dictationId);
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(shownTexts(row).contains(notice)) << shownTexts(row).join(u" | "_s).toStdString();
        render(u"retry-kept-dictation-list"_s,
               [&] { return std::make_unique<DictationView>(*dictations, coordinator, clock); });
        // The detail is opened inside the maker because render calls it twice, and each new view
        // starts without an open record.
        render(u"retry-kept-dictation-detail"_s, [&] {
            auto shown = std::make_unique<DictationView>(*dictations, coordinator, clock);
            shown->open(dictationId);
            return shown;
        });
        view.open(dictationId);
        ASSERT_NE(view.detail(), nullptr);
        EXPECT_TRUE(view.detail()->page()->subtitleLabel()->text().endsWith(u" · "_s + notice));
        // The next keystroke is the user's answer: the notice goes.
        dictations->edit(dictationId, u"Call the plumber"_s);
        // The edit went to the store and not to the view, so the open detail gets time to take it
        // up before its subtitle is read.
        settle();
        EXPECT_FALSE(view.detail()->page()->subtitleLabel()->text().contains(notice));
    }

    auto ideas = makeStore<IdeaStore>(u"Ideas"_s);
    const QDateTime now = clock.now();
    const QString ideaId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    ideas->add(IdeaRecord{ideaId, now, now, u"Garden"_s, u"Cherry tomatoes on the balcony"_s, 6.0}, samples(3200));
    // Holding the transcriber keeps the retry unfinished, so that the edit can fall between its
    // start and its answer.
    transcriber.hold = true;
    transcriber.transcript = u"cherry tomatoes"_s;
    // The retry starts on "Cherry tomatoes on the balcony". The edit adds "and basil" before
    // "cherry tomatoes" is released, so the answer meets a text other than the one it started from
    // and is not written over it.
    auto retry = ideas->retry(*ideas->record(ideaId), u"off"_s);
    ideas->edit(ideaId, std::nullopt, u"Cherry tomatoes and basil on the balcony"_s);
    transcriber.release();
    // The task's retry below uses the same transcriber and must get its answer without a release.
    transcriber.hold = false;
    // Something was heard this time, so the notice is the one for changed text, not the one used
    // for the dictation.
    ASSERT_EQ(ideas->retryNotice(ideaId), VoiceRecordStore::retryTextChanged);
    {
        IdeasView view(*ideas, coordinator);
        showPage(view);
        if (auto* rows = qobject_cast<DayGroups*>(view.content()))
            rows->ensureBuilt(rows->itemCount());
        ItemRow* row = view.row(ideaId);
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(shownTexts(row).contains(VoiceRecordStore::retryTextChanged));
        render(u"retry-kept-ideas-list"_s, [&] { return std::make_unique<IdeasView>(*ideas, coordinator); });
        render(u"retry-kept-idea-detail"_s, [&] {
            auto shown = std::make_unique<IdeasView>(*ideas, coordinator);
            shown->open(ideaId);
            return shown;
        });
        view.open(ideaId);
        ASSERT_NE(view.detail(), nullptr);
        EXPECT_TRUE(view.detail()->page()->subtitleLabel()->text().endsWith(VoiceRecordStore::retryTextChanged));
    }

    auto tasks = makeStore<TaskStore>(u"Tasks"_s);
    tasks->addSpoken({TaskStore::SpokenTask{u"Renew the passport"_s, std::nullopt, u"before the trip in May"_s}},
                     3.0, samples(3200));
    // The store gives a spoken task its id, so it is read back here. The store is new, which makes
    // the first record the one just added.
    const QString taskId = tasks->records().first().id;
    tasks->edit(taskId, std::nullopt, u"before the trip in June"_s);
    // The idea's part left a transcript in the shared transcriber. It is emptied again so that
    // this retry hears nothing.
    transcriber.transcript = QString();
    (void)tasks->retry(*tasks->record(taskId), u"off"_s);
    ASSERT_EQ(tasks->retryNotice(taskId), notice);
    {
        TaskRow row(*tasks->record(taskId), *tasks, u"off"_s, std::nullopt, RowSelection{}, {}, [] {});
        EXPECT_TRUE(shownTexts(&row).contains(notice));
        render(u"retry-kept-task-row"_s, [&] {
            // A lone row is set in a column with margins, and the stretch below keeps it at its
            // own height instead of filling the 560 pixel backdrop. The layout makes the list the
            // row's parent, so the list deletes it.
            auto list = std::make_unique<QWidget>();
            auto* column = new QVBoxLayout(list.get());
            column->setContentsMargins(24, 24, 24, 24);
            column->addWidget(new TaskRow(*tasks->record(taskId), *tasks, u"off"_s, std::nullopt, RowSelection{}, {}, [] {}));
            column->addStretch(1);
            return list;
        });

        TaskCard card(*tasks->record(taskId), *tasks, u"off"_s, std::nullopt, RowSelection{}, {}, [] {});
        EXPECT_TRUE(shownTexts(&card).contains(notice)) << "on the board too";

        TaskDetailView detail(*tasks, taskId, [taskId](TaskStatus) { return QStringList{taskId}; }, u"off"_s,
                              [](const QString&) {}, [] {});
        // The label is held across the edit further down, so the detail has to change its text in
        // place. A subtitle made anew would leave this pointer dangling.
        const QLabel* subtitle = detail.findChild<DetailPage*>()->subtitleLabel();
        EXPECT_TRUE(subtitle->text().endsWith(notice));
        render(u"retry-kept-task-detail"_s, [&] {
            return std::make_unique<TaskDetailView>(*tasks, taskId, [taskId](TaskStatus) { return QStringList{taskId}; },
                                                    u"off"_s, [](const QString&) {}, [] {});
        });
        // One edit has to clear the notice on the detail, the row and the card together. There is
        // no settle before the checks, so all three must update within the call.
        tasks->edit(taskId, std::nullopt, u"before the trip"_s);
        EXPECT_FALSE(subtitle->text().contains(notice));
        EXPECT_FALSE(shownTexts(&row).contains(notice));
        EXPECT_FALSE(shownTexts(&card).contains(notice));
    }
}

}  // namespace
