#pragma once

#include "stores/TaskStore.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QTextEdit;

namespace corvane {

class CorvaneButton;
class DetailPage;
namespace page {
class DetailEditor;
}
class TaskStatusPicker;

// One task in place of the tasks page: title, status and details edited in place, playback, copy,
// previous and next within the status, delete and back. Reads the store on every change; the
// record it shows must exist when it is made.
class TaskDetailView final : public QWidget {
    Q_OBJECT

public:
    // The ids the page shows in a status, after its search, in order.
    using IdsOf = std::function<QStringList(TaskStatus status)>;

    TaskDetailView(TaskStore& store, const QString& id, IdsOf ids, QString formatter,
                   std::function<void(const QString&)> open, std::function<void()> close, QWidget* parent = nullptr);
    // Leaving the task asks for its automatic title.
    ~TaskDetailView() override;

    [[nodiscard]] QString id() const { return m_id; }
    // The page leaves this task: asks once for its automatic title.
    void leave();
    [[nodiscard]] DetailPage* page() const { return m_page; }
    [[nodiscard]] QTextEdit* detailsEditor() const;
    [[nodiscard]] QLabel* placeholder() const;
    [[nodiscard]] TaskStatusPicker* picker() const { return m_picker; }
    [[nodiscard]] CorvaneButton* playButton() const { return m_play; }

    // The date, the duration of a spoken task and a running retry, joined by " · ".
    [[nodiscard]] static QString subtitle(const TaskStore& store, const TaskStore::Record& record);
    // The id `offset` places away from `id` in `ids`, if any.
    [[nodiscard]] static std::optional<QString> neighbor(const QStringList& ids, const QString& id, int offset);

private:
    void refresh();

    TaskStore& m_store;
    QString m_id;
    IdsOf m_ids;
    QString m_formatter;
    std::function<void(const QString&)> m_open;
    std::function<void()> m_close;
    DetailPage* m_page;
    QWidget* m_pickerSlot;
    TaskStatusPicker* m_picker = nullptr;
    page::DetailEditor* m_details;
    CorvaneButton* m_play;
    bool m_left = false;
};

}  // namespace corvane
