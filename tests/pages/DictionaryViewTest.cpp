/*
 * Checks the dictionary page against a store in a temporary folder, from the search function and
 * the entry editor on their own up to rows, selection, dialogs and rendered pictures. The fixture
 * puts the page and a modal layer in one window. A page test fills the store, shows the window,
 * changes the page or the store, and lets queued events run before it looks at widgets laid out or
 * replaced since. Entries are found again by their word, because their ids are random. Pictures
 * are compared within one run, never with stored files.
 */
#include "pages/DictionaryView.h"

#include "foundation/Clock.h"
#include "speech/DictionaryStore.h"
#include "speech/VocabularyTestAccess.h"
#include "support/FakeSyncEngine.h"
#include "ui/BasicViews.h"
#include "ui/Confirmation.h"
#include "ui/CorvaneField.h"
#include "ui/ListPage.h"
#include "ui/ModalActions.h"
#include "ui/ModalCenter.h"
#include "ui/ModalLayer.h"
#include "ui/Motion.h"
#include "ui/SelectionControls.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace corvane;
using namespace Qt::StringLiterals;

namespace {

// Each call makes a new id, so two entries with the same word still differ. Without `from` the
// entry is a plain word; with it, a correction of that misheard form.
DictionaryEntry entry(const QString& word, std::optional<QString> from = std::nullopt)
{
    return DictionaryEntry{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), {}, std::move(from), word};
}

// The window behind the page, in the appearance's plain background.
class PageWindow final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The fill covers the whole window, so a grabbed picture has a fixed ground wherever the
        // page paints nothing itself.
        painter.fillRect(rect(), appearanceOf(this) == Appearance::Dark ? QColor(30, 30, 32) : QColor(236, 236, 238));
    }
};

// A window with the page and the modal layer over it, on a store in a temporary folder.
class DictionaryPageTest : public ::testing::Test {
protected:
    // Motion goes off before any widget exists, so dialogs need no time to fade and a few rounds
    // of events are enough to reach the final look.
    DictionaryPageTest()
    {
        Motion::setEnabled(false);
        store = std::make_unique<DictionaryStore>(folder.path() + u"/dictionary.json"_s, sync, clock);
        window.resize(900, 640);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // Made without a parent: adding it to the window's layout below hands it to the window,
        // which then deletes it.
        view = new DictionaryView(*store);
        layout->addWidget(view);
        center = new ModalCenter(&window);
        // Created after the page, so it lies above it among the window's children. The window owns
        // it, and no pointer is kept.
        new ModalLayer(center, &window);
    }
    // These static calls reach state that outlives the fixture. Without them the next test in the
    // process would inherit motion switched off and the words of this one.
    ~DictionaryPageTest() override
    {
        Motion::setEnabled(true);
        VocabularyTestAccess::publish({});
    }

    // A failed ASSERT here leaves this helper but not the test that called it, which runs on.
    void show()
    {
        window.show();
        // QApplication::focusWidget() is null while no window of the application is active, and
        // the editor tests compare it with a field.
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        settle();
    }
    // Handling one event can post another, such as a layout request after rows change, so one
    // round may not be enough. It doesn't wait: a timer that isn't due yet stays pending.
    static void settle()
    {
        for (int round = 0; round < 5; ++round)
            QCoreApplication::processEvents();
    }
    // Null when no dialog is up, and also when the dialog's content is something other than an
    // entry editor.
    [[nodiscard]] EntryEditor* editor() const { return qobject_cast<EntryEditor*>(center->content()); }
    // Compares exactly, letter case included, and takes the first match in store order. With two
    // entries of the same word it can't tell them apart; an unknown word gives an empty id.
    [[nodiscard]] QString idOf(const QString& word) const
    {
        for (const DictionaryEntry& e : store->entries())
            if (e.word == word)
                return e.id;
        return {};
    }
    // Points into the store's own list, so use it at once: a change to the store can leave it
    // dangling.
    [[nodiscard]] const DictionaryEntry* find(const QString& word) const
    {
        for (const DictionaryEntry& e : store->entries())
            if (e.word == word)
                return &e;
        return nullptr;
    }

    QTemporaryDir folder;
    test::FakeSyncEngine sync;
    ManualClock clock;
    std::unique_ptr<DictionaryStore> store;
    PageWindow window;
    DictionaryView* view = nullptr;
    ModalCenter* center = nullptr;
};

}  // namespace

TEST(DictionarySearch, KeepsEntriesByWordOrMisheardFormIgnoringCaseButNotAccents)
{
    // The last word spells its ë as e plus U+0308. The search ZOË must find it along with the
    // composed Zoë, while Zoe must find neither. The expected lists keep this input order, so the
    // order of the results is checked too.
    const QList<DictionaryEntry> entries{entry(u"Zoho"_s), entry(u"Zoë"_s), entry(u"Kubernetes"_s, u"cube and eddies"_s),
                                         entry(u"Zoe\u0308l"_s)};
    const struct {
        QString search;
        QStringList words;
    } cases[] = {
        {u""_s, {u"Zoho"_s, u"Zoë"_s, u"Kubernetes"_s, u"Zoe\u0308l"_s}},
        {u" \t  "_s, {u"Zoho"_s, u"Zoë"_s, u"Kubernetes"_s, u"Zoe\u0308l"_s}},
        {u"ZOHO"_s, {u"Zoho"_s}},
        {u"\tzoho  "_s, {u"Zoho"_s}},
        {u"Zoe"_s, {}},  // a decomposed accent is no plain letter either
        {u"ZOË"_s, {u"Zoë"_s, u"Zoe\u0308l"_s}},
        {u"EDDIES"_s, {u"Kubernetes"_s}},
        {u"zoho\n"_s, {}},  // newlines are part of the query
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search.toStdString());
        QStringList words;
        for (const DictionaryEntry& kept : filteredEntries(entries, c.search))
            words << kept.word;
        EXPECT_EQ(words, c.words);
    }
}

TEST(DictionaryEditor, SaveFollowsTheStoresTrimming)
{
    // Save needs a word that isn't blank and, with the switch on, a misheard form that isn't blank
    // either. Zoho with " \t" is refused when `replaces` is true, while Zoho with an empty form
    // passes when it is false.
    const struct {
        QString word;
        QString from;
        bool replaces;
        bool disabled;
    } cases[] = {
        {u""_s, u""_s, false, true},          {u" \t "_s, u""_s, false, true},
        {u"\n\r\n"_s, u""_s, false, true},    {u"Zoho"_s, u""_s, false, false},
        {u"Zoho"_s, u" \t"_s, true, true},    {u"Zoho"_s, u"\n"_s, true, true},
        {u"Zoho"_s, u"Zorro"_s, true, false}, {u"Zoho"_s, u""_s, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.word + u'|' + c.from).toStdString());
        int saves = 0;
        EntryEditor editor(u"New word"_s, c.word, c.from, c.replaces, [&](const QString&, const std::optional<QString>&) {
            ++saves;
            return true;
        }, {});
        EXPECT_EQ(editor.saveDisabled(), c.disabled);
        EXPECT_EQ(editor.actions()->confirmButton()->isEnabled(), !c.disabled);
        // Called directly and not through the button, so a disabled button alone wouldn't keep the
        // count at 0: the editor itself has to hold back the save.
        editor.confirm();
        EXPECT_EQ(saves, c.disabled ? 0 : 1);
    }
}

TEST_F(DictionaryPageTest, ContentIsTheEmptyStateTheNoMatchLineOrTheRows)
{
    show();
    // With nothing stored, the empty state wins over the search, although "xyz" matches nothing as
    // well.
    view->setSearch(u"xyz"_s);
    EXPECT_TRUE(qobject_cast<EmptyState*>(view->content()));
    EXPECT_TRUE(view->page()->isEmpty());

    // The search stays "xyz" while the store gains its first entry, so the page has to change its
    // content on the store's word alone.
    ASSERT_TRUE(store->add(u"Zoho"_s));
    settle();
    auto* none = qobject_cast<NoMatches*>(view->content());
    ASSERT_TRUE(none);
    view->setSearch(u" xy z "_s);
    none = qobject_cast<NoMatches*>(view->content());
    ASSERT_TRUE(none);
    // The line quotes the search as typed, outer spaces included, although matching ignores them.
    // The page doesn't count as empty here, since an entry exists that the search merely hides.
    EXPECT_EQ(none->text(), NoMatches::text(u"words"_s, u" xy z "_s));
    EXPECT_FALSE(view->page()->isEmpty());

    view->setSearch(u"zo"_s);
    settle();
    EXPECT_TRUE(qobject_cast<RowList*>(view->content()));
    EXPECT_TRUE(view->rowOf(idOf(u"Zoho"_s)));
}

// A keystroke takes over the rows of the entries still shown, as they look; a changed entry gets a
// new row.
TEST_F(DictionaryPageTest, ASearchKeepsTheRowsOfTheEntriesItStillShows)
{
    for (const QString& word : {u"Zoho"_s, u"Zendesk"_s, u"Kubernetes"_s})
        ASSERT_TRUE(store->add(word));
    show();
    view->setSearch(u"z"_s);
    settle();
    // Taken before any row has been reused or selected, as the measure for the picture further
    // down.
    const QImage fresh = window.grab().toImage();
    // A QPointer turns null if the row is deleted, so the later ASSERT reports a lost row instead
    // of reading freed memory.
    const QPointer<DictionaryRow> zoho = view->rowOf(idOf(u"Zoho"_s));
    ASSERT_TRUE(zoho);
    // The tick belongs to this very widget and shows that the narrower search kept the row with
    // its state.
    zoho->row()->box()->click();

    view->setSearch(u"zo"_s);
    settle();
    EXPECT_EQ(view->rowOf(idOf(u"Zoho"_s)), zoho.data());
    EXPECT_FALSE(view->rowOf(idOf(u"Zendesk"_s)));
    ASSERT_TRUE(zoho);
    EXPECT_TRUE(zoho->isVisible());
    EXPECT_TRUE(view->content()->isAncestorOf(zoho));
    EXPECT_TRUE(zoho->row()->box()->isSelected());

    view->setSearch(u"z"_s);
    settle();
    EXPECT_EQ(view->rowOf(idOf(u"Zoho"_s)), zoho.data());
    // The second click takes the tick away again; with it left on, the picture couldn't equal the
    // first one.
    zoho->row()->box()->click();
    EXPECT_TRUE(view->selection().isEmpty());
    settle();
    EXPECT_EQ(window.grab().toImage(), fresh) << "kept rows show as new ones would";

    // The id stays the same and only the word changes, which is enough for a new row. The
    // comparison below holds whether the old row still exists or its pointer has turned null.
    store->update(idOf(u"Zoho"_s), u"Zohoo"_s, std::nullopt);
    settle();
    DictionaryRow* renamed = view->rowOf(idOf(u"Zohoo"_s));
    ASSERT_TRUE(renamed);
    EXPECT_NE(renamed, zoho.data());
    EXPECT_EQ(renamed->parts().constLast()->text(), u"Zohoo"_s);
}

// Each search lists what the search function keeps, typed on or back, and after the list changes.
TEST_F(DictionaryPageTest, TheListedEntriesFollowTheSearchAsTypedOnOrBack)
{
    for (const auto& [word, from] : {std::pair{u"Zoho"_s, std::optional<QString>()}, std::pair{u"Zoë"_s, std::optional<QString>()},
                                     std::pair{u"Kubernetes"_s, std::optional(u"cube and eddies"_s)},
                                     std::pair{u"Zoe\u0308l"_s, std::optional<QString>()},
                                     std::pair{u"Zorro"_s, std::optional(u"zoh row"_s)}})
        ASSERT_TRUE(store->add(word, from));
    show();
    const std::function<void()> none = [] {};
    // `before` changes the store while the previous step's search is still in force. Before "edd",
    // Kubernetes loses its misheard form, so "ed" must drop it and keep Edda. Before "eddi" it
    // gets the form back, so "edd" must list it again, and "eddi" then leaves it alone on the
    // list.
    const struct {
        QString search;
        std::function<void()> before;
    } steps[] = {
        {u"z"_s, none},
        {u"zo"_s, none},
        {u"zoh"_s, none},
        {u"zoho"_s, none},
        {u"zo"_s, none},
        {u"zoe"_s, none},
        {u"zoe\u0308"_s, none},  // composed, it no longer starts with the last search
        {u"ZOË"_s, none},
        {u" \tzo "_s, none},
        {u" \tzoh "_s, none},
        {u""_s, none},
        {u"e"_s, none},
        {u"ed"_s, [&] { ASSERT_TRUE(store->add(u"Edda"_s)); }},
        {u"edd"_s, [&] { store->update(idOf(u"Kubernetes"_s), u"Kubernetes"_s, std::nullopt); }},
        {u"eddi"_s, [&] { store->update(idOf(u"Kubernetes"_s), u"Kubernetes"_s, u"cube and eddies"_s); }},
        {u"zoh"_s, [&] { store->remove({idOf(u"Zoho"_s)}); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.search.toStdString());
        step.before();
        // Checked without settle(): the list of shown entries must follow a store change at once,
        // even if the widgets come later.
        EXPECT_EQ(view->shown(), filteredEntries(store->entries(), view->search()));
        view->setSearch(step.search);
        settle();
        EXPECT_EQ(view->shown(), filteredEntries(store->entries(), step.search));
        for (const DictionaryEntry& shown : view->shown()) {
            const DictionaryRow* row = view->rowOf(shown.id);
            ASSERT_TRUE(row);
            // Compares the whole entry and not just the id, so a row still holding an entry's old
            // form after an update fails.
            EXPECT_EQ(row->entry(), shown);
        }
    }
}

// A keystroke shows other entries in the rows it no longer needs: plain words and corrections
// alike, as rows made for them would, with the edit and delete of the entry shown.
TEST_F(DictionaryPageTest, ASearchRebindsRowsToOtherEntriesAsNewRowsWouldShowThem)
{
    // New entries come first, so "beta" lists Beta one, a correction, above Beta two, a plain
    // word, while "alpha" lists a plain word above a correction. Going from one search to the
    // other therefore makes the first row change from one part to three and the second from three
    // to one.
    ASSERT_TRUE(store->add(u"Beta two"_s));
    ASSERT_TRUE(store->add(u"Beta one"_s, u"bay ta"_s));
    ASSERT_TRUE(store->add(u"Alpha two"_s, u"alfa too"_s));
    ASSERT_TRUE(store->add(u"Alpha one"_s));
    show();
    view->setSearch(u"beta"_s);
    settle();
    const QImage fresh = window.grab().toImage();

    view->setSearch(u"alpha"_s);
    settle();
    const QPointer<DictionaryRow> first = view->rowOf(idOf(u"Alpha one"_s));
    const QPointer<DictionaryRow> second = view->rowOf(idOf(u"Alpha two"_s));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->parts().size(), 1);
    EXPECT_EQ(second->parts().size(), 3);

    view->setSearch(u"beta"_s);
    settle();
    ASSERT_TRUE(first && second);
    // Rows are taken over by position: the widget that showed Alpha one now shows Beta one, and it
    // must no longer be found under the old id.
    EXPECT_EQ(view->rowOf(idOf(u"Beta one"_s)), first.data());
    EXPECT_EQ(view->rowOf(idOf(u"Beta two"_s)), second.data());
    EXPECT_FALSE(view->rowOf(idOf(u"Alpha one"_s)));
    QStringList texts;
    for (const ThemedLabel* part : first->parts())
        texts << part->text();
    EXPECT_EQ(texts, (QStringList{u"bay ta"_s, DictionaryRow::arrow, u"Beta one"_s}));
    ASSERT_EQ(second->parts().size(), 1);
    EXPECT_EQ(second->parts().first()->text(), u"Beta two"_s);
    EXPECT_EQ(window.grab().toImage(), fresh) << "rebound rows show as new ones would";

    // The click must open the entry the row shows now. An action still bound to the entry it was
    // made for would open Alpha one.
    QTest::mouseClick(first->row(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(view->editing());
    EXPECT_EQ(*view->editing(), *find(u"Beta one"_s));
    ASSERT_TRUE(editor());
    editor()->actions()->cancelButton()->click();
    settle();

    second->row()->requestDelete();
    QWidget* box = Confirmation::pending(second->row());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->findChild<QLabel*>(u"title"_s)->text(), u"Delete \u201CBeta two\u201D?"_s);
    Confirmation::answer(box, true);
    settle();
    EXPECT_FALSE(find(u"Beta two"_s));
    // This row showed Alpha two before it was rebound, so a delete that kept the old id would have
    // removed that entry instead.
    EXPECT_TRUE(find(u"Alpha two"_s));
}

TEST_F(DictionaryPageTest, RowsReadInThreeTonesAndDeleteNamesTheWord)
{
    ASSERT_TRUE(store->add(u"Kubernetes"_s, u"cube and eddies"_s));
    ASSERT_TRUE(store->add(u"Zoho"_s));
    show();
    // Texts and colours pair up by index with the row's parts: misheard form, arrow, word. A plain
    // word has the last of these alone. The arrow is written out here, so a change to its spacing
    // shows up.
    const struct {
        QString word;
        QStringList texts;
        QList<AdaptiveColor> colours;
    } cases[] = {
        {u"Kubernetes"_s,
         {u"cube and eddies"_s, u"  \u2192  "_s, u"Kubernetes"_s},
         {Theme::Colors::textSecondary, Theme::Colors::textTertiary, Theme::Colors::textPrimary}},
        {u"Zoho"_s, {u"Zoho"_s}, {Theme::Colors::textPrimary}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word.toStdString());
        DictionaryRow* row = view->rowOf(idOf(c.word));
        ASSERT_TRUE(row);
        // The loop below indexes both lists together, so a difference in length has to stop the
        // test first.
        ASSERT_EQ(row->parts().size(), c.texts.size());
        for (qsizetype i = 0; i < c.texts.size(); ++i) {
            EXPECT_EQ(row->parts()[i]->text(), c.texts[i]);
            // Plain text keeps a word that contains markup, such as <b>, on screen as it was
            // typed.
            EXPECT_EQ(row->parts()[i]->textFormat(), Qt::PlainText);
            EXPECT_EQ(row->parts()[i]->palette().color(QPalette::WindowText), c.colours[i].resolve(Appearance::Light));
        }
        EXPECT_EQ(DictionaryRow::deleteTitle(*find(c.word)), u"Delete \u201C"_s + c.word + u"\u201D?"_s);
    }
}

TEST_F(DictionaryPageTest, AddingRefusesDuplicatesAndEqualFormsAndKeepsTheEditorOpen)
{
    ASSERT_TRUE(store->add(u"Zoho"_s));
    show();
    view->setAdding(true);
    settle();
    EntryEditor* added = editor();
    ASSERT_TRUE(added);
    EXPECT_EQ(center->width(), 400);
    EXPECT_FALSE(added->replacesSwitch()->isChecked());
    EXPECT_FALSE(added->fromBox()->isVisible());
    EXPECT_EQ(added->wordLabel()->text(), u"Word or name"_s);
    EXPECT_EQ(QApplication::focusWidget(), added->wordField());

    // The same plain word again.
    added->wordField()->setText(u"  Zoho "_s);
    // Trimmed, "  Zoho " equals the stored word. A refusal leaves the same editor open and the
    // page still adding, so the text isn't lost.
    added->confirm();
    EXPECT_TRUE(added->refusal()->isVisible());
    EXPECT_EQ(editor(), added);
    EXPECT_TRUE(view->adding());
    EXPECT_EQ(store->entries().size(), 1);

    // A misheard form equal to the word but for letter case.
    added->replacesSwitch()->click();
    EXPECT_EQ(QApplication::focusWidget(), added->fromField());
    EXPECT_EQ(added->wordLabel()->text(), u"What it should be"_s);
    added->fromField()->setText(u"ZOHO"_s);
    added->confirm();
    EXPECT_EQ(editor(), added);
    EXPECT_EQ(store->entries().size(), 1);

    // The word as a correction of a new misheard form is a new entry.
    added->fromField()->setText(u"Zorro"_s);
    // The misheard form counts in the comparison, so Zorro for Zoho is no duplicate of plain Zoho.
    // The field still holds "  Zoho ", and the entry is expected with the spaces gone.
    added->confirm();
    settle();
    EXPECT_FALSE(center->isShowing());
    EXPECT_FALSE(view->adding());
    ASSERT_EQ(store->entries().size(), 2);
    EXPECT_EQ(store->entries().first().from, u"Zorro"_s);
    EXPECT_EQ(store->entries().first().word, u"Zoho"_s);
}

TEST_F(DictionaryPageTest, EditingNeverRefusesAndSwitchingOffMakesAPlainWord)
{
    ASSERT_TRUE(store->add(u"Zoho"_s));
    ASSERT_TRUE(store->add(u"Kubernetes"_s, u"cube and eddies"_s));
    show();

    view->setEditing(*find(u"Kubernetes"_s));
    settle();
    EntryEditor* edit = editor();
    ASSERT_TRUE(edit);
    EXPECT_TRUE(edit->replacesSwitch()->isChecked());
    EXPECT_TRUE(edit->fromBox()->isVisible());
    EXPECT_EQ(edit->fromField()->text(), u"cube and eddies"_s);
    EXPECT_EQ(QApplication::focusWidget(), edit->fromField());

    // Becomes a copy of another entry: still saved, no refusal.
    const QString id = idOf(u"Kubernetes"_s);
    // The id was read first because after the save two entries read Zoho, and a lookup by word
    // couldn't tell which was edited. The misheard form is still in its field when the switch goes
    // off, yet the entry must be saved without it.
    edit->replacesSwitch()->click();
    edit->wordField()->setText(u"Zoho"_s);
    edit->confirm();
    settle();
    EXPECT_FALSE(edit->refusal()->isVisible());
    EXPECT_FALSE(center->isShowing());
    EXPECT_FALSE(view->editing());
    // Starts false, so the check also fails if the edited entry has vanished or been stored under
    // a new id.
    bool plain = false;
    for (const DictionaryEntry& e : store->entries())
        if (e.id == id)
            plain = e.word == u"Zoho"_s && !e.from;
    EXPECT_TRUE(plain);

    // A plain word opens with the switch off and one field.
    view->setEditing(store->entries().first());
    settle();
    ASSERT_TRUE(editor());
    EXPECT_FALSE(editor()->replacesSwitch()->isChecked());
    EXPECT_FALSE(editor()->fromBox()->isVisible());
    EXPECT_EQ(editor()->wordLabel()->text(), u"Word or name"_s);
    // An entry deleted while its editor is open: saving changes nothing and closes.
    store->remove({store->entries().first().id});
    // Copied after the removal, so the comparison at the end shows that confirming didn't bring
    // the deleted entry back.
    const QList<DictionaryEntry> before = store->entries();
    editor()->confirm();
    settle();
    EXPECT_FALSE(center->isShowing());
    EXPECT_EQ(store->entries(), before);
}

TEST_F(DictionaryPageTest, SelectAllWhileSearchingAndEntriesDeletedElsewhereLeaveTheSelection)
{
    for (const QString& word : {u"Zoho"_s, u"Zendesk"_s, u"Kubernetes"_s})
        ASSERT_TRUE(store->add(word));
    show();
    view->setSearch(u"z"_s);
    settle();
    DictionaryRow* zoho = view->rowOf(idOf(u"Zoho"_s));
    ASSERT_TRUE(zoho);
    zoho->row()->box()->click();
    ASSERT_TRUE(view->selectionBar());
    EXPECT_EQ(view->selection(), QSet<QString>{idOf(u"Zoho"_s)});
    // The expected text comes from a bar built with 1 selected of 2: the total counts the rows the
    // search shows, not the three stored entries.
    EXPECT_EQ(view->selectionBar()->countText(), SelectionBar(1, 2, u"word"_s, {}, {}, {}, {}).countText());

    view->selectionBar()->selectAllButton()->click();
    // Kubernetes is hidden by the search and must stay out of the selection, or a later action on
    // it would reach an entry the user can't see.
    EXPECT_EQ(view->selection(), (QSet<QString>{idOf(u"Zoho"_s), idOf(u"Zendesk"_s)}));

    store->remove({idOf(u"Zendesk"_s)});
    // A deleted entry leaves the selection at once, without settle(), so no id without an entry
    // remains in it.
    EXPECT_EQ(view->selection(), QSet<QString>{idOf(u"Zoho"_s)});

    view->selectionBar()->cancelButton()->click();
    EXPECT_TRUE(view->selection().isEmpty());
    EXPECT_FALSE(view->selectionBar());
}

TEST_F(DictionaryPageTest, RendersInBothAppearances)
{
    // The folder comes from the build. The pictures are written there to be looked at; the test
    // checks that they could be saved, not what they show.
    const QDir renders(QStringLiteral(CORVANE_PAGES_RENDER_DIR));
    ASSERT_TRUE(renders.mkpath(u"."_s));
    const auto save = [&](const QString& name) {
        settle();
        const QImage image = window.grab().toImage();
        EXPECT_TRUE(image.save(renders.filePath(name + u".png"_s)));
    };
    for (const auto& [appearance, suffix] : {std::pair{Appearance::Light, u"light"_s}, std::pair{Appearance::Dark, u"dark"_s}}) {
        setAppearance(&window, appearance);
        const QStringList ids = store->syncIDs();
        // The second appearance runs on the same window and store, so the entries of the first
        // pass have to go before the empty page is drawn again.
        store->remove(QSet<QString>(ids.begin(), ids.end()));
        show();
        save(u"dictionary-empty-"_s + suffix);
        store->add(u"Zoho"_s);
        store->add(u"Kubernetes"_s, u"cube and eddies"_s);
        store->add(u"Anaïs Moreau"_s);
        store->add(u"PostgreSQL"_s, u"post gress"_s);
        save(u"dictionary-"_s + suffix);
        view->rowOf(idOf(u"Zoho"_s))->row()->box()->click();
        save(u"dictionary-selecting-"_s + suffix);
        view->selectionBar()->cancelButton()->click();
        view->setEditing(*find(u"PostgreSQL"_s));
        save(u"dictionary-editor-"_s + suffix);
        editor()->actions()->cancelButton()->click();
        settle();
        EXPECT_FALSE(center->isShowing());
        view->setAdding(true);
        settle();
        // Zoho is already stored, so confirming leaves the editor open with its refusal, which is
        // the state to be drawn.
        editor()->wordField()->setText(u"Zoho"_s);
        editor()->confirm();
        save(u"dictionary-refusal-"_s + suffix);
        // The card grows with the field the switch shows.
        const int before = editor()->height();
        // `before` is the height with the refusal showing but without the misheard field. The card
        // must grow for that field, and the word field must not be squeezed below its normal
        // height to make room.
        editor()->replacesSwitch()->click();
        save(u"dictionary-refusal-correction-"_s + suffix);
        EXPECT_GT(editor()->height(), before);
        EXPECT_GE(editor()->wordField()->height(), CorvaneField::fieldHeight);
        // Closes the editor so that the next pass doesn't begin with a dialog over the empty page.
        editor()->actions()->cancelButton()->click();
    }
}
