/*
 * Draws the page for the user's own words and keeps its list in step with the store. Changes go to
 * the store, whose entriesChanged signal drops the search caches, prunes the selection and
 * rebuilds the content; a new search only filters again and rebuilds. Rebuilding has to run
 * filterShown before a row is asked for, because rowAt indexes m_shown, and it passes existing
 * rows on through m_keptRows and m_spareRows. The selection is a set of ids held by the page, from
 * which applySelection updates the rows and the bar. Adding and editing share one editor, which
 * reaches the store only through its save callback.
 */
#include "pages/DictionaryView.h"

#include "speech/DictionaryStore.h"
#include "ui/BasicViews.h"
#include "ui/CorvaneField.h"
#include "ui/DemoVignettes.h"
#include "ui/IntroCard.h"
#include "ui/ListPage.h"
#include "ui/ModalActions.h"
#include "ui/ModalCenter.h"
#include "ui/SelectionControls.h"
#include "ui/Switch.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QResizeEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

#include <array>
#include <memory>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// Other whitespace stops the cut: a space, a tab, "Zoho", a newline and a space come out as "Zoho"
// with its newline. For text of blanks alone, start runs up to end and the slice is empty.
QString trimmedOfSpacesAndTabs(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.sliced(start, end - start);
}

// Composing turns an accent typed as two characters, e followed by U+0301, into the single é that
// the composed entry texts hold. An empty result means no search.
QString searchQuery(const QString& search)
{
    return trimmedOfSpacesAndTabs(search).normalized(QString::NormalizationForm_C);
}

// Composed forms on both sides, so a decomposed accent neither matches nor hides a plain letter.
bool containsIgnoringCase(const QString& text, const QString& query)
{
    return text.normalized(QString::NormalizationForm_C).contains(query, Qt::CaseInsensitive);
}

// The returned box holds title and field, so hiding it takes both away together. Pass null for
// labelOut if the title won't change later.
QWidget* labelledField(const QString& label, CorvaneField* field, ThemedLabel** labelOut)
{
    auto* box = new QWidget();
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    auto* title = new FieldLabel(label);
    stack->addWidget(title, 0, Qt::AlignLeft);
    stack->addWidget(field);
    if (labelOut)
        *labelOut = title;
    return box;
}

}  // namespace

// Composes the texts anew on every call, whereas filterShown applies the same test to cached ones.
// A search of blanks alone keeps the whole list.
QList<DictionaryEntry> filteredEntries(const QList<DictionaryEntry>& entries, const QString& search)
{
    const QString query = searchQuery(search);
    if (query.isEmpty())
        return entries;
    QList<DictionaryEntry> kept;
    for (const DictionaryEntry& entry : entries) {
        // A missing misheard form is searched as empty text, which can't match, since an empty
        // query has already returned.
        if (containsIgnoringCase(entry.word, query) || containsIgnoringCase(entry.from.value_or(QString()), query))
            kept.append(entry);
    }
    return kept;
}

// MARK: row

const QString DictionaryRow::arrow = u"  \u2192  "_s;

QString DictionaryRow::deleteTitle(const DictionaryEntry& entry)
{
    return u"Delete \u201C"_s + entry.word + u"\u201D?"_s;
}

// The parts are either the word alone or misheard form, arrow and word; setEntry relies on that
// order and on the word being last. The entry and the remove callback are set before the body runs
// because deleteAction reads both.
DictionaryRow::DictionaryRow(const DictionaryEntry& entry, RowSelection selection, Edit edit, Remove remove,
                             QWidget* parent)
    : QWidget(parent), m_entry(entry), m_edit(std::move(edit)), m_remove(std::move(remove))
{
    auto* line = new QWidget();
    m_across = new QHBoxLayout(line);
    m_across->setContentsMargins(0, 0, 0, 0);
    m_across->setSpacing(0);
    if (entry.from) {
        m_parts.append(makePart(*entry.from, Theme::Colors::textSecondary));
        m_parts.append(makePart(arrow, Theme::Colors::textTertiary));
    }
    m_parts.append(makePart(entry.word, Theme::Colors::textPrimary));
    for (ThemedLabel* part : std::as_const(m_parts))
        m_across->addWidget(part);
    m_across->addStretch(1);

    // The entry is read when called: a row may be rebound to another.
    const auto editShown = [this] {
        if (m_edit)
            m_edit(m_entry);
    };
    auto* pencil = new RowIconButton(u"pencil"_s, u"Edit"_s, editShown);
    m_row = new ItemRow(std::move(selection), false, deleteAction(), editShown, line, {pencil},
                        [editShown](QMenu& menu) { menu.addAction(u"Edit"_s, editShown); });
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(m_row);
}

ThemedLabel* DictionaryRow::makePart(const QString& text, const AdaptiveColor& colour) const
{
    auto* label = new ThemedLabel(text, Theme::Fonts::rowTitle(), colour);
    // An explicit minimum overrides the one the layout would take from the text, so a long word
    // can shrink instead of forcing the row wider.
    label->setMinimumWidth(1);
    return label;
}

DeleteAction DictionaryRow::deleteAction() const
{
    // The id as it is now: a confirmation still open deletes the entry it named.
    return DeleteAction{deleteTitle(m_entry), u"It stops being corrected in new dictations. This can't be undone."_s,
                        [remove = m_remove, id = m_entry.id] {
                            if (remove)
                                remove(id);
                        }};
}

// Rebinds the row in place. Going from a plain word to a pair adds two labels, the way back
// deletes them, and otherwise only texts change. Whatever is derived from the entry has to be
// renewed here, since the page reuses rows for other entries.
void DictionaryRow::setEntry(const DictionaryEntry& entry)
{
    if (entry == m_entry)
        return;
    // Read before m_entry is overwritten, because the branches compare the old shape with the new
    // one.
    const bool hadFrom = m_entry.from.has_value();
    m_entry = entry;
    if (entry.from && !hadFrom) {
        QWidget* line = m_across->parentWidget();
        const std::array<ThemedLabel*, 2> leading{makePart(*entry.from, Theme::Colors::textSecondary),
                                                  makePart(arrow, Theme::Colors::textTertiary)};
        // The misheard form goes to index 0 and the arrow to 1, which moves the word from 0 to 2
        // in the layout and the list alike.
        for (int i = 0; i < 2; ++i) {
            m_across->insertWidget(i, leading[i]);
            m_parts.insert(i, leading[i]);
            // Shown now, as the row's other parts are, not by the layout's queued show.
            if (line->isVisible())
                leading[i]->show();
        }
    } else if (!entry.from && hadFrom) {
        // These two are the misheard form and the arrow. Deleting a widget also takes it out of
        // its layout, so only the list needs an explicit removal.
        for (int i = 0; i < 2; ++i)
            delete m_parts.takeFirst();
    } else if (entry.from) {
        m_parts.first()->setText(*entry.from);
    }
    m_parts.constLast()->setText(entry.word);
    // The action holds the title and id of the entry it was made from. Without a new one, a reused
    // row would offer to delete the entry it showed before.
    m_row->setDeleteAction(deleteAction());
}

// MARK: editor

bool EntryEditor::cannotSave(const QString& word, const QString& from, bool replaces)
{
    // The misheard form counts only while correcting: "Zoho" with a blank form can be saved as a
    // plain word but not as a correction.
    return word.trimmed().isEmpty() || (replaces && from.trimmed().isEmpty());
}

EntryEditor::EntryEditor(const QString& title, const QString& word, const QString& from, bool replaces, Save save,
                         DismissModal dismiss, QWidget* parent)
    : QWidget(parent), m_save(std::move(save)), m_dismiss(std::move(dismiss))
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    stack->addWidget(new ModalTitle(title), 0, Qt::AlignLeft);
    m_switch = new Switch(u"Correct a misspelling"_s, replaces);
    stack->addWidget(m_switch, 0, Qt::AlignLeft);

    m_fromField = new CorvaneField(nullptr, true);
    m_fromField->setPlaceholderText(u"Zorro"_s);
    m_fromField->setText(from);
    m_fromBox = labelledField(u"What the transcription writes"_s, m_fromField, nullptr);
    stack->addWidget(m_fromBox);

    m_wordField = new CorvaneField(nullptr, !replaces);
    m_wordField->setPlaceholderText(u"Zoho"_s);
    m_wordField->setText(word);
    stack->addWidget(labelledField(u"Word or name"_s, m_wordField, &m_wordLabel));

    m_refusal = new ThemedLabel(u"That's already in your dictionary."_s, Theme::Fonts::caption(),
                                AdaptiveColor{0xFF3B30, 0xFF453A});
    m_refusal->hide();
    stack->addWidget(m_refusal, 0, Qt::AlignLeft);

    m_actions = new ModalActions(u"Save"_s, true, [this] { m_dismiss(); }, [this] { confirm(); });
    stack->addWidget(m_actions);

    // The signals are connected after the fields are filled and m_actions exists, because apply
    // uses m_actions. The call at the end sets the first state.
    connect(m_switch, &QAbstractButton::toggled, this, [this](bool on) {
        apply();
        // The first field shown takes the focus.
        if (isVisible())
            (on ? m_fromField : m_wordField)->setFocus(Qt::OtherFocusReason);
    });
    connect(m_fromField, &QLineEdit::textChanged, this, &EntryEditor::apply);
    connect(m_wordField, &QLineEdit::textChanged, this, &EntryEditor::apply);
    connect(m_fromField, &QLineEdit::returnPressed, this, &EntryEditor::confirm);
    connect(m_wordField, &QLineEdit::returnPressed, this, &EntryEditor::confirm);
    apply();
}

bool EntryEditor::saveDisabled() const
{
    return cannotSave(m_wordField->text(), m_fromField->text(), m_switch->isChecked());
}

// Works out everything that depends on the switch and the texts, so it can run after any change.
// Hiding the misheard form keeps its text, which is there again when the switch goes back on.
void EntryEditor::apply()
{
    const bool replaces = m_switch->isChecked();
    m_fromBox->setVisible(replaces);
    m_wordLabel->setText(replaces ? u"What it should be"_s : u"Word or name"_s);
    m_actions->setActionDisabled(saveDisabled());
}

void EntryEditor::confirm()
{
    // Enter in either field comes here without going through the Save button, so its disabled
    // state has to be checked again.
    if (saveDisabled())
        return;
    const bool replaces = m_switch->isChecked();
    // With the switch off, nullopt is passed even if the hidden field still holds text.
    const bool stored = m_save(m_wordField->text(), replaces ? std::optional<QString>(m_fromField->text()) : std::nullopt);
    // A refused entry leaves the editor open with what was typed, so it can be changed and tried
    // again.
    if (!stored) {
        m_refusal->show();
        return;
    }
    m_dismiss();
}

// MARK: page

DictionaryView::DictionaryView(DictionaryStore& store, QWidget* parent) : QWidget(parent), m_store(store)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_page = new ListPage(m_store.entries().isEmpty());
    outer->addWidget(m_page);

    m_header = new PageHeader(u"Dictionary"_s, u"Search words"_s,
                              new PrimaryAction(u"New word"_s, u"character.book.closed"_s, false, [this] { setAdding(true); }));
    connect(m_header, &PageHeader::searchChanged, this, &DictionaryView::setSearch);
    m_page->addSection(m_header);
    m_page->addSection(new IntroCard(
        u"Teach Corvane your words"_s, new DictionaryDemo(),
        introMessage(u"Names, company jargon and words that come out wrong. Add a word so it's spelled right, or a pair "
                     "so what the transcription hears becomes what you meant, in dictations, ideas and notes."_s)));

    // Fixes the bar's place between the intro card and the content. The bar itself is made by
    // applySelection once something is selected, and the holder stays hidden until then.
    auto* barHolder = new QWidget();
    m_barSlot = new QVBoxLayout(barHolder);
    m_barSlot->setContentsMargins(0, 0, 0, 0);
    barHolder->hide();
    m_page->addSection(barHolder);

    auto* contentHolder = new QWidget();
    m_contentSlot = new QVBoxLayout(contentHolder);
    m_contentSlot->setContentsMargins(0, 0, 0, 0);
    m_page->addSection(contentHolder);

    // The store's answer goes straight to the editor, which closes on true and shows its refusal
    // on false.
    m_addPresenter = new ModalPresenter(this, 400, [this](const DismissModal& dismiss) -> QWidget* {
        return new EntryEditor(u"New word"_s, {}, {}, false,
                               [this](const QString& word, const std::optional<QString>& from) { return m_store.add(word, from); },
                               dismiss);
    });
    // The editor can dismiss the modal without setAdding being called, so m_adding follows the
    // presenter.
    connect(m_addPresenter, &ModalPresenter::presentedChanged, this, [this](bool presented) { m_adding = presented; });

    m_editPresenter = new ModalPresenter(this, 400, [this](const DismissModal& dismiss) -> QWidget* {
        if (!m_editing)
            return new QWidget();
        // The save callback keeps its own copy of the id, because m_editing is reset when the
        // modal closes.
        const DictionaryEntry entry = *m_editing;
        const QString from = entry.from.value_or(QString());
        // The switch starts on only if there is a misheard form with text in it.
        return new EntryEditor(u"Edit word"_s, entry.word, from, !from.isEmpty(),
                               [this, id = entry.id](const QString& word, const std::optional<QString>& from) {
                                   m_store.update(id, word, from);
                                   return true;
                               },
                               dismiss);
    });
    connect(m_editPresenter, &ModalPresenter::presentedChanged, this, [this](bool presented) {
        if (!presented)
            m_editing.reset();
    });

    connect(&m_store, &DictionaryStore::entriesChanged, this, &DictionaryView::entriesChanged);
    rebuildContent();
}

void DictionaryView::setSearch(const QString& search)
{
    if (search == m_search)
        return;
    // Stored before the header is told: should the header report the text back through
    // searchChanged, the comparison above ends the round.
    m_search = search;
    m_header->setSearch(search);
    rebuildContent();
}

void DictionaryView::setAdding(bool adding)
{
    m_adding = adding;
    m_addPresenter->setPresented(adding);
}

void DictionaryView::setEditing(const std::optional<DictionaryEntry>& entry)
{
    // Set before presenting, because the modal's content is built from m_editing.
    m_editing = entry;
    m_editPresenter->setPresented(entry.has_value());
}

QList<DictionaryEntry> DictionaryView::filtered() const
{
    return filteredEntries(m_store.entries(), m_search);
}

DictionaryRow* DictionaryView::rowOf(const QString& id) const
{
    // Null if the row hasn't been made, or if it has been destroyed since, as the hash holds
    // guarded pointers.
    return m_rows.value(id);
}

void DictionaryView::setSelection(QSet<QString> selection)
{
    if (selection == m_selection)
        return;
    m_selection = std::move(selection);
    applySelection();
}

void DictionaryView::entriesChanged()
{
    QSet<QString> ids;
    for (const DictionaryEntry& entry : m_store.entries())
        ids.insert(entry.id);
    // Deleted entries leave the selection, so the bar doesn't count them: with a, b and c
    // selected, deleting b leaves a and c.
    m_selection.intersect(ids);
    m_page->setEmpty(m_store.entries().isEmpty());
    // The cached texts and indices follow the store's order. Editing a word leaves the number of
    // entries unchanged, which the size test in filterShown can't notice, so the caches must be
    // dropped here, before the rebuild.
    m_composed.clear();
    m_shownQuery.clear();
    rebuildContent();
}

void DictionaryView::rebuildContent()
{
    // Saved before filterShown overwrites m_shown; the spare rows are collected in this order.
    const QList<DictionaryEntry> before = m_shown;
    filterShown();
    // Starts m_rows afresh, so rowAt fills it with the rows of the new list only.
    const QHash<QString, QPointer<DictionaryRow>> earlier = std::exchange(m_rows, {});
    auto* rows = qobject_cast<RowList*>(m_content);
    // Rows can be taken over only if the content is a list now and will be one afterwards. The
    // cast gives null for the empty state, the no-match line and the first call, when there is no
    // content.
    const bool listed = !m_store.entries().isEmpty() && !m_shown.isEmpty();
    if (rows && listed) {
        // The list stays and its rows are taken over: a row that shows an entry still shown as it
        // is stays that entry's, the others show whichever entries come next (a keystroke mostly
        // changes the texts of a screenful of rows). A row with the keyboard focus keeps its entry.
        QSet<QString> stillShown;
        // Ends early once all earlier rows are accounted for: if 20 rows were made and all 20
        // entries are found near the top, the rest isn't visited.
        for (qsizetype index = 0; index < m_shown.size() && stillShown.size() < earlier.size(); ++index) {
            const DictionaryEntry& entry = m_shown.at(index);
            const auto row = earlier.constFind(entry.id);
            if (row == earlier.cend())
                continue;
            stillShown.insert(entry.id);
            // A changed entry counts as still shown, yet its old row is neither kept nor spare;
            // rowAt gives the entry a spare or new row.
            if (*row && (*row)->entry() == entry)
                m_keptRows.insert(entry.id, *row);
        }
        // In the order they were shown, so a row mostly keeps its place.
        const QWidget* focused = QApplication::focusWidget();
        qsizetype found = 0;
        for (qsizetype index = 0; index < before.size() && found < earlier.size(); ++index) {
            const QString& id = before.at(index).id;
            const auto row = earlier.constFind(id);
            if (row == earlier.cend())
                continue;
            ++found;
            if (*row && !stillShown.contains(id) && !(focused && (*row)->isAncestorOf(focused)))
                m_spareRows.append(*row);
        }
        rows->setItems(m_shown.size(), [this](qsizetype index) { return rowAt(index); });
        // Both lists serve this pass only; rowAt finds them empty afterwards and makes new rows.
        m_keptRows.clear();
        m_spareRows.clear();
        applySelection();
        return;
    }
    if (m_content) {
        // Hidden at once, because deleteLater frees the widget only back in the event loop and it
        // would otherwise still show beside its successor.
        m_content->hide();
        m_contentSlot->removeWidget(m_content);
        m_content->deleteLater();
    }
    // Tested before the no-match case, so an empty dictionary invites the user to add words even
    // with a search typed in.
    if (m_store.entries().isEmpty()) {
        auto* empty = new EmptyState(u"character.book.closed"_s, u"No words yet"_s,
                                     u"Add the names and terms you use, like your company, your clients and your tools."_s);
        // The wrapped message keeps all its lines under the centring alignment.
        for (QLabel* label : empty->findChildren<QLabel*>())
            if (label->wordWrap())
                label->setMinimumHeight(label->heightForWidth(label->maximumWidth()));
        m_content = empty;
    } else if (m_shown.isEmpty()) {
        m_content = new NoMatches(u"words"_s, m_search);
    } else {
        m_content = new RowList(m_shown.size(), [this](qsizetype index) { return rowAt(index); });
    }
    m_contentSlot->addWidget(m_content);
    applySelection();
}

void DictionaryView::filterShown()
{
    const QList<DictionaryEntry>& entries = m_store.entries();
    const QString query = searchQuery(m_search);
    if (query.isEmpty()) {
        m_shown = entries;
        // An empty m_shownQuery also puts m_shownIndices out of use, so the next search scans the
        // full list.
        m_shownQuery.clear();
        return;
    }
    if (m_composed.size() != entries.size()) {
        // Composed once per change of the list, not once per keystroke.
        m_composed.clear();
        m_composed.reserve(entries.size());
        for (const DictionaryEntry& entry : entries)
            m_composed.append({entry.word.normalized(QString::NormalizationForm_C),
                               entry.from.value_or(QString()).normalized(QString::NormalizationForm_C)});
    }
    const auto matches = [&](qsizetype index) {
        const Composed& texts = m_composed.at(index);
        return texts.word.contains(query, Qt::CaseInsensitive) || texts.from.contains(query, Qt::CaseInsensitive);
    };
    // A query typed on from the last one keeps a subset of what that kept.
    QList<qsizetype> kept;
    // After "zo", typing "zoh" tests only the entries "zo" kept, while going back to "z" scans
    // them all. Typing a combining accent after e also scans in full, because the composed é
    // doesn't start with e.
    if (!m_shownQuery.isEmpty() && query.startsWith(m_shownQuery)) {
        for (const qsizetype index : std::as_const(m_shownIndices))
            if (matches(index))
                kept.append(index);
    } else {
        for (qsizetype index = 0; index < entries.size(); ++index)
            if (matches(index))
                kept.append(index);
    }
    m_shown.clear();
    m_shown.reserve(kept.size());
    for (const qsizetype index : std::as_const(kept))
        m_shown.append(entries.at(index));
    // These are positions in the store's list, not in m_shown, so the next narrower search can
    // look them up in m_composed directly.
    m_shownIndices = std::move(kept);
    m_shownQuery = query;
}

// Tells a row whether its entry is selected and whether anything is, and gives it a toggle. The
// toggle reads the selection when it is used: from a and b, toggling b leaves a, and toggling c
// gives a, b and c.
RowSelection DictionaryView::rowSelection(const QString& id)
{
    return RowSelection{m_selection.contains(id), !m_selection.isEmpty(), [this, id] {
                            QSet<QString> next = m_selection;
                            if (!next.remove(id))
                                next.insert(id);
                            setSelection(std::move(next));
                        }};
}

// Prefers the entry's own kept row, then a spare one, then a new one. The index counts in m_shown,
// so it must be below that list's size.
QWidget* DictionaryView::rowAt(qsizetype index)
{
    const DictionaryEntry& entry = m_shown.at(index);
    const QString id = entry.id;
    DictionaryRow* row = m_keptRows.take(id);
    // A spare row destroyed since it was collected has become null and is passed over.
    while (!row && !m_spareRows.isEmpty())
        row = m_spareRows.takeFirst();
    if (row) {
        row->setEntry(entry);
        // Needed even for a kept row, on which setEntry returns early: the selection may have
        // changed, and for a spare row the old toggle holds another entry's id.
        row->row()->setSelection(rowSelection(id));
    } else {
        // The callbacks are given the entry or id by the row, so they needn't be replaced when it
        // is rebound.
        row = new DictionaryRow(
            entry, rowSelection(id), [this](const DictionaryEntry& shown) { setEditing(shown); },
            [this](const QString& removed) { m_store.remove({removed}); });
    }
    m_rows.insert(id, row);
    return row;
}

void DictionaryView::applySelection()
{
    const bool selecting = !m_selection.isEmpty();
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        if (!it.value())
            continue;
        // All made rows are updated, not just the toggled one, because the first selection and the
        // last deselection change the "anything selected" value for each of them.
        it.value()->row()->setSelection(rowSelection(it.key()));
    }
    const int count = int(m_selection.size());
    const int total = int(m_shown.size());
    if (!selecting) {
        if (m_bar) {
            // Deleted later: the bar's own button may be what cleared the selection.
            m_bar->parentWidget()->hide();
            m_bar->hide();
            m_barSlot->removeWidget(m_bar);
            m_bar->deleteLater();
            m_bar = nullptr;
        }
        return;
    }
    // The bar is kept while the selection lasts, so further choices only change its counts.
    if (m_bar) {
        m_bar->setCounts(count, total);
        return;
    }
    SelectionBar::Handlers handlers;
    // Replaces the selection with the entries listed at the time of the click, so an active search
    // limits it to the matches.
    handlers.selectAll = [this] {
        QSet<QString> all;
        for (const DictionaryEntry& entry : m_shown)
            all.insert(entry.id);
        setSelection(std::move(all));
    };
    handlers.clear = [this] { setSelection({}); };
    handlers.remove = [this] {
        // A copy, because entriesChanged prunes m_selection and may do so while the store is still
        // working through the ids. If that has already emptied the selection, the call to
        // setSelection returns at once.
        const QSet<QString> ids = m_selection;
        m_store.remove(ids);
        setSelection({});
    };
    m_bar = new SelectionBar(count, total, u"word"_s, u"They stop being corrected in new dictations. This can't be undone."_s,
                             u"Delete"_s, std::nullopt, std::move(handlers));
    m_barSlot->addWidget(m_bar);
    m_bar->parentWidget()->show();
}

}  // namespace corvane
