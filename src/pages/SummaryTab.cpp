#include "pages/SummaryTab.h"

#include "foundation/Clock.h"
#include "pages/MeetingActions.h"
#include "pages/PageSupport.h"
#include "speech/LanguageModelStatus.h"
#include "speech/Summarizer.h"
#include "ui/BasicViews.h"
#include "ui/BusySpinner.h"
#include "ui/CorvaneButton.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

SummaryTab::SummaryTab(MeetingStore& store, MeetingStore::Record record, Services services, QWidget* parent)
    : QWidget(parent), m_store(&store), m_record(std::move(record)), m_services(std::move(services))
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    connect(&store, &MeetingStore::summarizingChanged, this, &SummaryTab::rebuild);
    connect(&store, &MeetingStore::summaryErrorsChanged, this, &SummaryTab::rebuild);
    connect(&LanguageModelStatus::shared(), &LanguageModelStatus::missingChanged, this, &SummaryTab::rebuild);
    rebuild();
}

void SummaryTab::setRecord(const MeetingStore::Record& record)
{
    if (record.summary == m_record.summary && record.summarizedAt == m_record.summarizedAt
        && record.notes.trimmed().isEmpty() == m_record.notes.trimmed().isEmpty()
        && record.transcript == m_record.transcript) {
        m_record = record;
        return;
    }
    m_record = record;
    rebuild();
}

SummaryTab::State SummaryTab::chooseState() const
{
    if (m_store && m_store->summarizing().contains(m_record.id))
        return State::Summarizing;
    if (m_record.summary && !m_record.summary->isEmpty())
        return State::Summary;
    return State::NoSummary;
}

void SummaryTab::rebuild()
{
    m_state = chooseState();
    page::discard(m_body);
    m_header = nullptr;
    m_copy = m_regenerate = m_generate = nullptr;
    m_message = m_error = nullptr;
    m_markdown = nullptr;
    m_scroll = nullptr;
    m_scrolled = nullptr;

    m_body = new QWidget();
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_column->addWidget(m_body, 1);

    switch (m_state) {
    case State::Summarizing: {
        column->addSpacing(24);
        auto* row = new QHBoxLayout();
        row->setSpacing(10);
        row->addWidget(new BusySpinner(tr("Summarizing…")));
        m_message = new ThemedLabel(tr("Summarizing…"), Theme::Fonts::body(), Theme::Colors::textSecondary);
        row->addWidget(m_message);
        row->addStretch(1);
        column->addLayout(row);
        column->addStretch(1);
        return;
    }
    case State::Summary: {
        auto* scroll = new QScrollArea();
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->viewport()->setAutoFillBackground(false);
        auto* inner = new QWidget();
        inner->setAutoFillBackground(false);
        auto* stack = new QVBoxLayout(inner);
        stack->setContentsMargins(0, 16, 0, 16);
        stack->setSpacing(16);
        auto* header = new QHBoxLayout();
        header->setSpacing(8);
        m_header = new ThemedLabel(m_record.summarizedAt ? tr("Generated %1").arg(page::dateAndTime(*m_record.summarizedAt))
                                                         : QString(),
                                   Theme::Fonts::caption(), Theme::Colors::textTertiary);
        header->addWidget(m_header);
        header->addStretch(1);
        const CorvaneButtonStyle small{CorvaneButtonStyle::Kind::Secondary, CorvaneButtonStyle::Size::Small};
        m_copy = new CorvaneButton(m_copied ? tr("Copied") : tr("Copy"), small);
        connect(m_copy, &QAbstractButton::clicked, this, &SummaryTab::copySummary);
        header->addWidget(m_copy);
        if (Summarizer::canSummarize()) {
            m_regenerate = new CorvaneButton(tr("Regenerate"), small);
            connect(m_regenerate, &QAbstractButton::clicked, this, [this] {
                if (m_store)
                    m_store->summarize(m_record);
            });
            header->addWidget(m_regenerate);
        }
        stack->addLayout(header);
        m_markdown = new MarkdownText(*m_record.summary, m_services.open);
        stack->addWidget(m_markdown);
        stack->addStretch(1);
        column->addWidget(scroll, 1);
        m_scroll = scroll;
        m_scrolled = inner;
        if (isVisible()) {
            showEvent(nullptr);
        } else {
            inner->setParent(scroll);
            inner->hide();
        }
        return;
    }
    case State::NoSummary: {
        column->addSpacing(24);
        column->setSpacing(14);
        const bool can = Summarizer::canSummarize(m_record.summaryInput());
        QString why = tr("This note has no transcript and nothing written, so there's nothing to summarize.");
        if (can)
            why = tr("Get the gist, the decisions, the next steps and what's still open, from the transcript and your thoughts.");
        else if (!Summarizer::canSummarize())
            why = LanguageModelStatus::explanation();  // no button: trying cannot help until one is set up
        column->addWidget(new EmptyState(u"sparkles"_s, tr("No summary yet"), why));
        if (can) {
            m_generate = new CorvaneButton(tr("Generate summary"),
                                           {CorvaneButtonStyle::Kind::Primary, CorvaneButtonStyle::Size::Small});
            connect(m_generate, &QAbstractButton::clicked, this, [this] {
                if (m_store)
                    m_store->summarize(m_record);
            });
            column->addWidget(m_generate, 0, Qt::AlignLeft);
        }
        if (m_store && m_store->summaryErrors().contains(m_record.id) && Summarizer::canSummarize()) {
            m_error = new ThemedLabel(m_store->summaryErrors().value(m_record.id), Theme::Fonts::caption(), noteErrorRed);
            m_error->setWordWrap(true);
            column->addWidget(m_error);
        }
        column->addStretch(1);
        return;
    }
    }
}

void SummaryTab::showEvent(QShowEvent* event)
{
    if (event)
        QWidget::showEvent(event);
    // A scroll area measures its content at its own size at once: given the summary before it is laid
    // out, it would lay the text out at widths it never has, each a pass over the whole summary.
    if (m_scroll && m_scrolled && m_scroll->widget() != m_scrolled) {
        // A scroll area that may show its bar measures its content both with and without it, two
        // passes over the whole text; a summary that surely overflows has the bar from the start.
        const bool overflows = m_markdown && m_markdown->leastHeight() > m_scroll->viewport()->height();
        if (overflows)
            m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // Given the width it will have, the text is first measured at it, not at a guess.
        if (m_markdown)
            m_markdown->layOutAt(m_scroll->viewport()->width());
        m_scroll->setWidget(m_scrolled);
        m_scrolled->setAutoFillBackground(false);  // the scroll area turns it on
        if (overflows)  // keeps its bar while the text overflows; a taller window hides it
            m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
}

void SummaryTab::copySummary()
{
    m_services.copy(m_record.summary.value_or(QString()));  // as stored, marks and all
    setCopied(true);
    // Each click clears the mark after its own wait; a later click does not extend an earlier one.
    m_services.clock.schedule(copiedFor, this, [this] { setCopied(false); });
}

void SummaryTab::setCopied(bool copied)
{
    m_copied = copied;
    if (m_copy)
        m_copy->setText(copied ? tr("Copied") : tr("Copy"));
}

}  // namespace corvane
