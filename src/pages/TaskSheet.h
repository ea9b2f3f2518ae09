/*
 * Declares a form widget that collects a typed task and hands it out through a callback, so its
 * constructor takes no task store. TasksView creates it inside a ModalPresenter factory, with a
 * save callback that forwards title, details and status to the model's saveTyped, and passes on
 * the presenter's own dismiss callback.
 */
#pragma once

#include "stores/TaskStatus.h"
#include "ui/ModalCenter.h"

#include <QWidget>

#include <functional>

class QPlainTextEdit;

namespace corvane {

class CorvaneButton;
class CorvaneField;
class TaskStatusPicker;
class ThemedLabel;

// The form for typing a task: title, details and status; "Add" saves and closes, "Add another"
// saves and empties the form for the next task of the same status.
class NewTaskSheet final : public QWidget {
    Q_OBJECT

public:
    using Save = std::function<void(const QString& title, const QString& details, TaskStatus status)>;

    // Both callbacks are kept as members, so whatever they capture must stay valid while the sheet
    // can still call them; the save callback from TasksView captures the view itself.
    NewTaskSheet(Save save, DismissModal dismiss, QWidget* parent = nullptr);

    [[nodiscard]] bool isEmpty() const;
    void add(bool keepOpen);

    [[nodiscard]] CorvaneField* titleField() const { return m_title; }
    [[nodiscard]] QPlainTextEdit* detailsEditor() const { return m_details; }
    [[nodiscard]] TaskStatus status() const { return m_status; }
    void setStatus(TaskStatus status);
    [[nodiscard]] ThemedLabel* note() const { return m_note; }
    [[nodiscard]] CorvaneButton* cancelButton() const { return m_cancel; }
    [[nodiscard]] CorvaneButton* addAnotherButton() const { return m_addAnother; }
    [[nodiscard]] CorvaneButton* addButton() const { return m_add; }

    static constexpr int detailsHeight = 96;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void apply();

    Save m_save;
    DismissModal m_dismiss;
    TaskStatus m_status = TaskStatus::Backlog;
    // Pointers here without an initializer are indeterminate until the constructor sets them, so
    // nothing may read them earlier, accessors included.
    CorvaneField* m_title;
    QPlainTextEdit* m_details;
    QWidget* m_pickerSlot;
    // Starts null, unlike its slot, so code that can run before a picker exists has to check it.
    TaskStatusPicker* m_picker = nullptr;
    ThemedLabel* m_note;
    CorvaneButton* m_cancel;
    CorvaneButton* m_addAnother;
    CorvaneButton* m_add;
};

}  // namespace corvane
