#pragma once

#include "notetaker/MeetingStore.h"
#include "pages/MarkdownText.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace corvane {

class Clock;
class CorvaneButton;

// The Summary tab of a note: progress while a summary is made, else the summary with Copy and
// Regenerate, else why there is none and how to make one, with the last failure.
class SummaryTab final : public QWidget {
    Q_OBJECT

public:
    enum class State { Summarizing, Summary, NoSummary };

    struct Services {
        Clock& clock;                         // times "Copied"
        std::function<void(const QString&)> copy;  // puts plain text on the clipboard
        MarkdownText::Opener open;            // a clicked web or mail link
    };

    SummaryTab(MeetingStore& store, MeetingStore::Record record, Services services, QWidget* parent = nullptr);

    // The note as the store now holds it.
    void setRecord(const MeetingStore::Record& record);

    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] bool copied() const { return m_copied; }
    // What shows now; null when the state has none.
    [[nodiscard]] QLabel* header() const { return m_header; }
    [[nodiscard]] CorvaneButton* copyButton() const { return m_copy; }
    [[nodiscard]] CorvaneButton* regenerateButton() const { return m_regenerate; }
    [[nodiscard]] CorvaneButton* generateButton() const { return m_generate; }
    [[nodiscard]] QLabel* message() const { return m_message; }
    [[nodiscard]] QLabel* error() const { return m_error; }
    [[nodiscard]] MarkdownText* markdown() const { return m_markdown; }

    static constexpr std::chrono::milliseconds copiedFor{1200};

protected:
    void showEvent(QShowEvent* event) override;

private:
    [[nodiscard]] State chooseState() const;
    void rebuild();
    void copySummary();
    void setCopied(bool copied);

    QPointer<MeetingStore> m_store;
    MeetingStore::Record m_record;
    Services m_services;
    State m_state = State::NoSummary;
    bool m_copied = false;
    QVBoxLayout* m_column;
    QWidget* m_body = nullptr;
    QLabel* m_header = nullptr;
    CorvaneButton* m_copy = nullptr;
    CorvaneButton* m_regenerate = nullptr;
    CorvaneButton* m_generate = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_error = nullptr;
    MarkdownText* m_markdown = nullptr;
    // The summary's scroll area takes its content once it has its size (see showEvent).
    QScrollArea* m_scroll = nullptr;
    QWidget* m_scrolled = nullptr;
};

}  // namespace corvane
