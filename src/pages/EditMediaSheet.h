#pragma once

#include "library/MediaRecord.h"
#include "ui/ModalCenter.h"

#include <QObject>
#include <QWidget>

#include <functional>
#include <optional>

class QPlainTextEdit;

namespace corvane {

class CorvaneField;
class MediaLibrary;
class ModalActions;
class ModalPresenter;

// The form that edits the name and description of a screenshot or recording: the name starts as the
// record's title as stored (the file's base name when it has none), the description as stored, neither
// cleaned as a list shows them. "Save" hands on, exactly as typed, only a text that was changed: one
// left alone stays as stored, tabs, line breaks and all. "Cancel", Escape and a click outside change
// nothing.
class EditMediaSheet final : public QWidget {
    Q_OBJECT

public:
    using Save = std::function<void(const MediaEdit& change)>;

    EditMediaSheet(const MediaRecord& record, Save save, DismissModal dismiss, QWidget* parent = nullptr);

    void save();
    [[nodiscard]] CorvaneField* nameField() const { return m_name; }
    [[nodiscard]] QPlainTextEdit* descriptionEditor() const { return m_description; }
    [[nodiscard]] ModalActions* actions() const { return m_actions; }

    static constexpr qreal width = 420;
    static constexpr int descriptionHeight = 96;

private:
    Save m_save;
    DismissModal m_dismiss;
    CorvaneField* m_name;
    QPlainTextEdit* m_description;
    // The texts as the fields gave them back when filled: a field may read a stored text back changed.
    QString m_filledName;
    QString m_filledDescription;
    ModalActions* m_actions;
};

// Presents the edit sheet of a library's records in the window's modal, from a view that outlives
// the rows asking for it: a list rebuilds its rows when the library changes, and an open sheet must
// not go with them. The sheet saves through the library's edit.
class EditMediaPresenter final : public QObject {
    Q_OBJECT

public:
    EditMediaPresenter(QWidget* view, MediaLibrary& store);

    // The record's sheet, filled as it is now; nothing when the library no longer has it.
    void present(const QString& id);
    [[nodiscard]] bool isPresented() const;

private:
    MediaLibrary& m_store;
    ModalPresenter* m_presenter;
    std::optional<MediaRecord> m_record;
};

}  // namespace corvane
