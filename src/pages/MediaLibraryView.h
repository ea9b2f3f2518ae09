#pragma once

#include "library/MediaRecord.h"
#include "pages/MediaRow.h"
#include "pages/RecordListPage.h"

#include <QList>
#include <QPointer>
#include <QSet>

namespace corvane {

class Clock;
class EditMediaPresenter;
class MediaLibrary;
class MediaPageCoordinator;
class MediaRow;
class ShortcutKeys;

// The Screenshots or the Recordings section: the user's own items of one library by day, newest
// first, with search, selection and bulk delete, the intro card with the capture shortcuts, and the
// page's main action (the screenshot modes, or the recorder's start and stop). Items that came in
// through a request link are not listed: they belong to the requests page. There is no detail: a
// click opens the item's share page in the browser.
class MediaLibraryView final : public RecordListPage {
    Q_OBJECT

public:
    MediaLibraryView(MediaLibrary& store, MediaPageCoordinator& coordinator, Clock& clock, QWidget* parent = nullptr);

    [[nodiscard]] MediaKind kind() const;
    // The row of a record, when it has been made.
    [[nodiscard]] MediaRow* row(const QString& id) const;
    // The key caps of the intro card, in the order they are shown.
    [[nodiscard]] QList<ShortcutKeys*> introKeys() const;
    [[nodiscard]] EditMediaPresenter* editor() const { return m_editor; }

protected:
    void reloadRecords() override;
    [[nodiscard]] qsizetype recordCount() const override { return m_own.size(); }
    [[nodiscard]] QStringList recordIDs() const override { return m_ownIds; }
    [[nodiscard]] QString recordID(qsizetype index) const override;
    [[nodiscard]] QDateTime recordDate(qsizetype index) const override;
    [[nodiscard]] SearchedFields searchedFields(qsizetype index) const override;
    [[nodiscard]] TextsReader searchedTextsReader() const override;
    [[nodiscard]] std::optional<QString> storedID(const QString& id) const override;
    void deleteRecords(const QSet<QString>& ids) override;
    [[nodiscard]] PrimaryAction* makeMainButton() override;
    [[nodiscard]] QWidget* makeIntro() override;
    [[nodiscard]] QWidget* makeEmptyState() override;
    [[nodiscard]] QWidget* makeRow(qsizetype index, std::optional<StyledText> preview, RowSelection selection) override;
    void setRowSelection(QWidget* row, RowSelection selection) override;
    bool rebindRow(QWidget* row, qsizetype index, const std::optional<StyledText>& hit,
                   RowSelection selection) override;
    [[nodiscard]] bool rebindsRows() const override { return true; }
    bool refreshRowHit(QWidget* row, qsizetype index, const SearchQuery& query) override;
    [[nodiscard]] std::optional<StyledText> hit(qsizetype index, const SearchQuery& query) const override;
    void showEvent(QShowEvent* event) override;
    void listShown() override;

private:
    // Rows far from the view rest, and those coming near wake.
    void restFarRows();
    // A progress or failure set of the library: only the rows whose membership changed look again.
    struct FollowedSet {
        const QSet<QString>& (MediaLibrary::*members)() const;
        QSet<QString> seen;
    };
    [[nodiscard]] static Texts textsOf(MediaKind kind);
    void followSet(FollowedSet& set);
    void refreshMainButton();
    void refreshIntroKeys();
    [[nodiscard]] const MediaRecord& ownRecord(qsizetype index) const;
    [[nodiscard]] MediaRowSetup rowSetup(const MediaRecord& record, RowSelection selection) const;

    MediaLibrary& m_store;
    MediaPageCoordinator& m_coordinator;
    Clock& m_clock;
    QList<qsizetype> m_own;  // positions in the library's records of the user's own items
    QStringList m_ownIds;    // their ids
    QList<FollowedSet> m_sets;
    EditMediaPresenter* m_editor;
    QList<QPointer<ShortcutKeys>> m_introKeys;
};

}  // namespace corvane
