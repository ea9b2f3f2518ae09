/*
 * Builds the question-and-answer panel of a live note and keeps it in step with the controller,
 * which holds the messages, the draft and the busy state. Typing, Return, the send button and the
 * ready-made questions just call into the controller; its change signals then lead to
 * refreshMessages(), which adds the bubbles, and refreshBusy(), which enables or disables the
 * input. A question therefore gets its bubble once the controller lists it, not at the click. New
 * bubbles are scrolled into view one turn of the event loop later, when the layout can place them.
 */
#include "notetaker/panels/AskView.h"

#include "notetaker/LiveNoteControl.h"
#include "speech/LanguageModelStatus.h"
#include "ui/BasicViews.h"
#include "ui/BusySpinner.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

const QString askIntroText = u"Ask about what's being said. Answers use your notes and the transcript so far."_s;

// A question: white on an accent rounded rectangle at the trailing edge; not selectable.
class QuestionBubble final : public QWidget {
public:
    // The stretch takes the free width and pushes the label to the trailing edge; text wider than
    // the label's 380-pixel cap wraps.
    QuestionBubble(const QString& text, QWidget* parent) : QWidget(parent)
    {
        setObjectName(u"questionBubble"_s);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->addStretch(1);
        m_label = new QLabel(text, this);
        m_label->setObjectName(u"bubbleText"_s);
        // By default a label guesses the format, and a question holding HTML tags would be shown
        // formatted instead of as typed.
        m_label->setTextFormat(Qt::PlainText);
        m_label->setWordWrap(true);
        m_label->setFont(Theme::systemFont(13, QFont::Medium));
        m_label->setContentsMargins(12, 7, 12, 7);
        QPalette palette = m_label->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        m_label->setPalette(palette);
        m_label->setMaximumWidth(380);
        m_label->installEventFilter(this);
        row->addWidget(m_label);
    }

protected:
    // Draws the rectangle on the label just before the label paints itself. The event is passed
    // on, not consumed, so the text lands on top; the painter ends with its block, before the
    // label opens its own on the same surface.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_label && event->type() == QEvent::Paint) {
            QPainter painter(m_label);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::Colors::accent.resolve(this));
            painter.drawRoundedRect(QRectF(m_label->rect()), 12, 12);
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    QLabel* m_label;
};

// The input's rounded rectangle: white at 6 % with a 1-pixel white line at 14 %.
class InputRow final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::white(0.14), 1));
        painter.setBrush(Theme::white(0.06));
        // Half a pixel inward puts the 1-pixel line wholly inside the widget; centred on the edge,
        // its outer half would be cut off.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    }
};

// A ready-made question: its symbol and title in the secondary colour, no chrome.
class QuickPromptButton final : public QAbstractButton {
public:
    QuickPromptButton(const AskView::QuickPrompt& entry, QWidget* parent) : QAbstractButton(parent), m_symbol(entry.symbol)
    {
        setText(entry.title);
        setObjectName(u"quickPrompt"_s);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        const QFontMetrics metrics(Theme::systemFont(12));
        // The 12-pixel symbol, a 5-pixel gap, the title and one spare pixel: a title 80 wide gives
        // 98. paintEvent() starts the text at the same 17, so the two must change together.
        return {12 + 5 + metrics.horizontalAdvance(text()) + 1, std::max(16, metrics.height())};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A hand-painted button gets no disabled look from the style, so it is dimmed here.
        if (!isEnabled())
            painter.setOpacity(0.4);
        const QColor colour = Theme::Colors::textSecondary.resolve(this);
        Symbols::paint(painter, QRectF(0, 0, 12, height()), m_symbol, 12, QFont::Normal, colour);
        painter.setFont(Theme::systemFont(12));
        painter.setPen(colour);
        painter.drawText(QRectF(17, 0, width() - 17, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    QString m_symbol;
};

}  // namespace

AskSendButton::AskSendButton(QWidget* parent) : QAbstractButton(parent)
{
    setObjectName(u"askSend"_s);
    setFixedSize(28, 28);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(u"Send"_s);
}

void AskSendButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::Colors::accent.resolve(this));
    painter.drawEllipse(QRectF(rect()));
    Symbols::paint(painter, rect(), u"arrow.up"_s, 12, QFont::Bold, Qt::white);
}

// Clicks count on the disc, not in the corners of the square. Squared distances from the centre
// (14, 14) are compared, which saves the root: the point (14, 2) gives 144, within 196, while (0,
// 0) gives 392 and misses.
bool AskSendButton::hitButton(const QPoint& position) const
{
    const QPointF offset = QPointF(position) - QRectF(rect()).center();
    return offset.x() * offset.x() + offset.y() * offset.y() <= 14.0 * 14.0;
}

// The title is what the button shows, the prompt what is asked. The table is built at the first
// call and lives on, so the reference stays valid.
const QList<AskView::QuickPrompt>& AskView::quickPrompts()
{
    static const QList<QuickPrompt> table = {
        {u"wand.and.stars"_s, u"What should I say?"_s, u"What should I say right now?"_s},
        {u"bubble.left"_s, u"Follow-up questions"_s, u"Suggest follow-up questions I could ask."_s},
        {u"arrow.triangle.2.circlepath"_s, u"Recap"_s, u"Recap the conversation so far in a few lines."_s},
    };
    return table;
}

AskView::AskView(LiveNoteControl& control, QWidget* parent)
    : QWidget(parent),
      m_control(&control),
      m_scroll(new QScrollArea(this)),
      m_intro(new ThemedLabel(askIntroText, Theme::Fonts::body(), Theme::Colors::textTertiary)),
      m_spinner(new BusySpinner(u"Answering"_s)),
      m_inputRow(new InputRow(this)),
      m_field(new QLineEdit(m_inputRow)),
      m_send(new AskSendButton(m_inputRow))
{
    setObjectName(u"askView"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_scroll->setObjectName(u"askConversation"_s);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget();
    content->setAutoFillBackground(false);
    // The column's order is intro, bubbles, spinner, stretch; refreshMessages() relies on the
    // spinner as its insertion mark, and the stretch keeps a short conversation at the top.
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(24, 18, 24, 18);
    m_column->setSpacing(14);
    m_intro->setObjectName(u"askIntro"_s);
    m_intro->setWordWrap(true);
    m_column->addWidget(m_intro);
    m_spinner->setObjectName(u"askSpinner"_s);
    m_column->addWidget(m_spinner, 0, Qt::AlignLeft);
    m_column->addStretch(1);
    m_scroll->setWidget(content);
    content->setAutoFillBackground(false);  // setWidget turns it on; the glass shows through
    layout->addWidget(m_scroll, 1);

    auto* prompts = new QHBoxLayout();
    prompts->setContentsMargins(24, 0, 24, 10);
    prompts->setSpacing(14);
    for (const QuickPrompt& entry : quickPrompts()) {
        auto* button = new QuickPromptButton(entry, this);
        // The handler holds its own copy of the prompt. m_control is a QPointer, so a click after
        // the controller is gone does nothing.
        connect(button, &QAbstractButton::clicked, this, [this, prompt = entry.prompt] {
            if (m_control)
                m_control->ask(prompt);
        });
        prompts->addWidget(button);
        m_quick.append(button);
    }
    prompts->addStretch(1);
    layout->addLayout(prompts);

    m_inputRow->setObjectName(u"askInput"_s);
    m_inputRow->setFixedHeight(44);
    auto* input = new QHBoxLayout(m_inputRow);
    input->setContentsMargins(14, 0, 8, 0);
    input->setSpacing(8);
    m_field->setObjectName(u"askField"_s);
    m_field->setFrame(false);
    m_field->setPlaceholderText(u"Ask about the conversation…"_s);
    m_field->setFont(Theme::systemFont(13));
    m_field->setStyleSheet(u"QLineEdit { background: transparent; }"_s);
    // The draft lives in the controller, so a view built anew starts with what was typed before.
    m_field->setText(control.askDraft());
    input->addWidget(m_field, 1);
    input->addWidget(m_send);
    auto* inputOuter = new QHBoxLayout();
    inputOuter->setContentsMargins(16, 0, 16, 4);
    inputOuter->addWidget(m_inputRow);
    layout->addLayout(inputOuter);

    // textEdited reports the user's changes but not setText(), so writing the controller's draft
    // back into the field starts no loop.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_control)
            m_control->setAskDraft(text);
    });
    // The draft goes as typed; ask() trims it and refuses blank ones.
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        if (m_control)
            m_control->ask(m_control->askDraft());
    });
    connect(m_send, &QAbstractButton::clicked, this, [this] {
        if (m_control)
            m_control->ask(m_control->askDraft());
    });
    connect(&control, &LiveNoteControl::askDraftChanged, this, [this] {
        // Compared first because setText() moves the cursor to the end and clears the undo
        // history: the echo of a keystroke would disturb typing in the middle of the text.
        if (m_control && m_field->text() != m_control->askDraft())
            m_field->setText(m_control->askDraft());
        refreshBusy();
    });
    connect(&control, &LiveNoteControl::askMessagesChanged, this, &AskView::refreshMessages);
    connect(&control, &LiveNoteControl::askingChanged, this, &AskView::refreshBusy);
    connect(&LanguageModelStatus::shared(), &LanguageModelStatus::missingChanged, this, &AskView::refreshBusy);
    // Run once by hand, as the signals tell of later changes only. They come after the column, the
    // buttons and the field, which they use.
    refreshMessages();
    refreshBusy();
    // Palette colours of the field follow the panel's appearance.
    QPalette palette = m_field->palette();
    palette.setColor(QPalette::Text, Theme::Colors::textPrimary.resolve(Appearance::Dark));
    palette.setColor(QPalette::PlaceholderText, Theme::Colors::textTertiary.resolve(Appearance::Dark));
    m_field->setPalette(palette);
}

// Keeps the bubbles already there and builds the missing ones. With 3 bubbles and 5 messages, the
// messages at 3 and 4 get one each; with 2 bubbles and no messages, both bubbles go, none is built
// and the intro returns.
void AskView::refreshMessages()
{
    if (!m_control)
        return;
    const QList<AskMessage>& messages = m_control->askMessages();
    // Remembered so that a signal without new messages leaves the reader's scroll position alone.
    const qsizetype before = m_bubbles.size();
    // Messages only grow within a conversation; a reset empties them.
    if (messages.size() < m_bubbles.size()) {
        // Deleting a widget also takes it out of its layout; the list must be cleared as well, or
        // it would keep dangling pointers.
        qDeleteAll(m_bubbles);
        m_bubbles.clear();
    }
    for (qsizetype i = m_bubbles.size(); i < messages.size(); ++i) {
        const AskMessage& message = messages.at(i);
        QWidget* bubble = nullptr;
        if (message.isUser) {
            bubble = new QuestionBubble(message.text, m_scroll->widget());
        } else {
            auto* answer = new ThemedLabel(message.text, Theme::systemFont(14), Theme::Colors::textPrimary);
            answer->setObjectName(u"answerBubble"_s);
            answer->setTextFormat(Qt::PlainText);
            answer->setWordWrap(true);
            answer->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            answer->setCursor(Qt::IBeamCursor);
            bubble = answer;
        }
        // After the intro and the earlier bubbles, before the spinner.
        m_column->insertWidget(m_column->indexOf(m_spinner), bubble);
        m_bubbles.append(bubble);
    }
    m_intro->setVisible(messages.isEmpty());
    if (m_bubbles.size() != before && !m_bubbles.isEmpty())
        scrollToLast();
}

// Works out every control's state afresh from the controller and the service status, so draft,
// asking and availability changes can share it and arrive in any order.
void AskView::refreshBusy()
{
    if (!m_control)
        return;
    // Without a language-model service no question can be answered: the intro says why, once.
    const bool unavailable = LanguageModelStatus::shared().missing();
    m_intro->setText(unavailable ? LanguageModelStatus::explanation() : askIntroText);
    // The field stays open while an answer is pending, so the next question can already be typed;
    // the send button and the ready-made questions wait.
    m_field->setEnabled(!unavailable);
    // A missing service counts as asking for the buttons, while the spinner below follows a real
    // request alone.
    const bool asking = m_control->asking() || unavailable;
    m_spinner->setVisible(m_control->asking());
    for (QAbstractButton* button : m_quick)
        button->setEnabled(!asking);
    const QString draft = m_control->askDraft();
    // Spaces and tabs alone leave the send button off: a space and a tab stay blank, a space and a
    // letter do not. The scan stops at the first other character.
    bool blank = true;
    for (const QChar c : draft) {
        if (c != u' ' && c != u'\t') {
            blank = false;
            break;
        }
    }
    m_send->setEnabled(!asking && !blank);
}

// Deferred with the view as context, so the call is dropped if the view is destroyed first.
void AskView::scrollToLast()
{
    // Once the new bubble has its place: its bottom edge at the bottom of the area.
    QTimer::singleShot(0, this, [this] {
        // The conversation may have been reset since the call was booked, and last() needs a
        // non-empty list.
        if (m_bubbles.isEmpty())
            return;
        m_scroll->widget()->layout()->activate();
        // The area takes the new height from a posted layout request: without it the range is still
        // the old one and the bubble's bottom is clamped out of view.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QWidget* last = m_bubbles.last();
        // The bubble's bottom in the content's coordinates, whatever the scroll position. With a
        // bottom of 900 and an area 400 high the bar goes to 900 - 400 + 18 = 518, the 18 matching
        // the column's bottom margin. A bottom of 200 gives -182, which the clamp lifts to the
        // bar's minimum.
        const int bottom = last->mapTo(m_scroll->widget(), QPoint(0, last->height())).y();
        QScrollBar* bar = m_scroll->verticalScrollBar();
        bar->setValue(std::clamp(bottom - m_scroll->viewport()->height() + 18, bar->minimum(), bar->maximum()));
    });
}

}  // namespace corvane
