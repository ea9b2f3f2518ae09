#pragma once

#include "speech/DictionaryEntry.h"
#include "ui/ModalCenter.h"
#include "ui/Rows.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QHBoxLayout;
class QLineEdit;
class QVBoxLayout;

namespace corvane {

class CorvaneField;
class DictionaryStore;
class ListPage;
class ModalActions;
class ModalPresenter;
class PageHeader;
class SelectionBar;
class ThemedLabel;

// The entries a dictionary search keeps, in the store's order: the query trimmed of spaces and
// tabs (not newlines), then found in the word or the misheard form ignoring case, never accents.
[[nodiscard]] QList<DictionaryEntry> filteredEntries(const QList<DictionaryEntry>& entries, const QString& search);

// One dictionary entry: the misheard form, the arrow and the word in three tones, or the word alone.
class DictionaryRow final : public QWidget {
    Q_OBJECT

public:
    // Both get the entry the row shows when they are called.
    using Edit = std::function<void(const DictionaryEntry& entry)>;
    using Remove = std::function<void(const QString& id)>;

    DictionaryRow(const DictionaryEntry& entry, RowSelection selection, Edit edit, Remove remove,
                  QWidget* parent = nullptr);

    // Shows another entry in place, as a row made for it would.
    void setEntry(const DictionaryEntry& entry);

    [[nodiscard]] ItemRow* row() const { return m_row; }
    [[nodiscard]] QList<ThemedLabel*> parts() const { return m_parts; }
    // The entry as shown.
    [[nodiscard]] const DictionaryEntry& entry() const { return m_entry; }
    [[nodiscard]] static QString deleteTitle(const DictionaryEntry& entry);

    static const QString arrow;

private:
    [[nodiscard]] ThemedLabel* makePart(const QString& text, const AdaptiveColor& colour) const;
    [[nodiscard]] DeleteAction deleteAction() const;

    DictionaryEntry m_entry;
    Edit m_edit;
    Remove m_remove;
    QHBoxLayout* m_across;
    ItemRow* m_row;
    QList<ThemedLabel*> m_parts;
};

// The content of the word editor modal: an optional misheard form and the word, with Save.
class EntryEditor final : public QWidget {
    Q_OBJECT

public:
    // `save` gets the word and, while correcting, the misheard form, both as typed; it answers
    // whether the entry was stored.
    using Save = std::function<bool(const QString& word, const std::optional<QString>& from)>;

    EntryEditor(const QString& title, const QString& word, const QString& from, bool replaces, Save save,
                DismissModal dismiss, QWidget* parent = nullptr);

    [[nodiscard]] QAbstractButton* replacesSwitch() const { return m_switch; }
    [[nodiscard]] CorvaneField* fromField() const { return m_fromField; }
    [[nodiscard]] CorvaneField* wordField() const { return m_wordField; }
    [[nodiscard]] ThemedLabel* wordLabel() const { return m_wordLabel; }
    [[nodiscard]] QWidget* fromBox() const { return m_fromBox; }
    [[nodiscard]] ThemedLabel* refusal() const { return m_refusal; }
    [[nodiscard]] ModalActions* actions() const { return m_actions; }
    [[nodiscard]] bool saveDisabled() const;
    // Save disabled for these texts: the same trimming the store applies (whitespace and newlines).
    [[nodiscard]] static bool cannotSave(const QString& word, const QString& from, bool replaces);

    void confirm();

private:
    void apply();

    Save m_save;
    DismissModal m_dismiss;
    QAbstractButton* m_switch;
    QWidget* m_fromBox;
    CorvaneField* m_fromField;
    ThemedLabel* m_wordLabel;
    CorvaneField* m_wordField;
    ThemedLabel* m_refusal;
    ModalActions* m_actions;
};

// The personal dictionary section: lists, searches, adds, edits and deletes entries.
// The store lives on the main thread and outlives the page; modals show in the ModalCenter of the
// page's window.
class DictionaryView final : public QWidget {
    Q_OBJECT

public:
    explicit DictionaryView(DictionaryStore& store, QWidget* parent = nullptr);

    [[nodiscard]] QString search() const { return m_search; }
    void setSearch(const QString& search);
    [[nodiscard]] const QSet<QString>& selection() const { return m_selection; }
    [[nodiscard]] const std::optional<DictionaryEntry>& editing() const { return m_editing; }
    [[nodiscard]] bool adding() const { return m_adding; }
    void setAdding(bool adding);
    void setEditing(const std::optional<DictionaryEntry>& entry);

    [[nodiscard]] QList<DictionaryEntry> filtered() const;
    // The entries the content lists now.
    [[nodiscard]] const QList<DictionaryEntry>& shown() const { return m_shown; }
    [[nodiscard]] ListPage* page() const { return m_page; }
    [[nodiscard]] PageHeader* header() const { return m_header; }
    [[nodiscard]] SelectionBar* selectionBar() const { return m_bar; }
    // The content below the intro card: the empty state, the no-match line or the rows.
    [[nodiscard]] QWidget* content() const { return m_content; }
    // The row of an entry, once it has been made.
    [[nodiscard]] DictionaryRow* rowOf(const QString& id) const;

private:
    void setSelection(QSet<QString> selection);
    void entriesChanged();
    void rebuildContent();
    void filterShown();
    void applySelection();
    [[nodiscard]] RowSelection rowSelection(const QString& id);
    [[nodiscard]] QWidget* rowAt(qsizetype index);

    DictionaryStore& m_store;
    QString m_search;
    QSet<QString> m_selection;
    std::optional<DictionaryEntry> m_editing;
    bool m_adding = false;

    ListPage* m_page;
    PageHeader* m_header;
    QVBoxLayout* m_barSlot;
    SelectionBar* m_bar = nullptr;
    QVBoxLayout* m_contentSlot;
    QWidget* m_content = nullptr;
    QList<DictionaryEntry> m_shown;
    // The entries' texts in composed form, in the store's order, made at the first search after a
    // change of the list; and the search m_shown was kept for, with the indices it kept.
    struct Composed {
        QString word;
        QString from;
    };
    QList<Composed> m_composed;
    QString m_shownQuery;
    QList<qsizetype> m_shownIndices;
    QHash<QString, QPointer<DictionaryRow>> m_rows;
    // While the shown list changes: rows of entries still shown as they are, by id, and rows free
    // to show any other entry.
    QHash<QString, QPointer<DictionaryRow>> m_keptRows;
    QList<QPointer<DictionaryRow>> m_spareRows;
    ModalPresenter* m_addPresenter;
    ModalPresenter* m_editPresenter;
};

}  // namespace corvane
