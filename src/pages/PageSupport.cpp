/*
 * Helpers shared by the record pages: text and time formatting, stepping between neighbouring
 * records, selection upkeep, drag images, deferred deletion and the plain text editor of a detail.
 * The free functions keep no state apart from a cached time format. In DetailEditor, user edits go
 * out through the edited signal, while text coming from the store is set with the editor's signals
 * blocked, so the two directions don't feed each other.
 */
#include "pages/PageSupport.h"

#include "stores/VoiceRecordStore.h"
#include "ui/Appearance.h"
#include "ui/BasicViews.h"
#include "ui/DetailPage.h"
#include "ui/Rows.h"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTimerEvent>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane::page {

QString trimmedQuery(const QString& search)
{
    return search.trimmed();
}

void copyPlainText(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

namespace {

// The locale's short time, hours and minutes only: some locales' short form carries seconds. Every
// row made asks, so the format is worked out once for each locale.
QString shortTime(const QLocale& locale, const QTime& time)
{
    // One cache for each thread, so no lock is needed. The empty format forces the first call to
    // compute it; later calls do so only when the locale differs.
    thread_local QLocale formatLocale{QLocale::c()};
    thread_local QString format;
    if (format.isEmpty() || formatLocale != locale) {
        formatLocale = locale;
        format = locale.timeFormat(QLocale::ShortFormat);
        // The separator goes with the seconds: "HH:mm:ss" becomes "HH:mm", and "h:mm:ss AP"
        // becomes "h:mm AP".
        format.remove(QRegularExpression(u"[:.]ss?"_s));
    }
    return locale.toString(time, format);
}

}  // namespace

QString timeOfDay(const QDateTime& date)
{
    return shortTime(QLocale(), date.toLocalTime().time());
}

QString dateAndTime(const QDateTime& date)
{
    const QLocale locale;
    const QDateTime local = date.toLocalTime();
    // The order of month, day and year is fixed here; only the month's name and the time follow
    // the locale.
    return locale.toString(local.date(), u"MMM d, yyyy"_s) + u", "_s + shortTime(locale, local.time());
}

QString transcriptFailedText()
{
    return QObject::tr("Couldn't transcribe. The audio is kept: retry to get the text.");
}

QString transcriptFailedNote()
{
    return QObject::tr("couldn't transcribe");
}

QWidget* transcriptFailedMark()
{
    static constexpr AdaptiveColor warning{0xFF9500, 0xFF9F0A};
    auto* mark = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 14, QFont::Normal, warning);
    mark->setToolTip(QObject::tr("Couldn't transcribe"));
    return mark;
}

QWidget* withRetryNotice(QWidget* content, VoiceRecordStore& store, const QString& id)
{
    auto* wrapped = new QWidget();
    auto* column = new QVBoxLayout(wrapped);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(RowText::spacing);
    column->addWidget(content);
    auto* notice = new ThemedLabel(QString(), Theme::Fonts::caption(), Theme::Colors::textSecondary);
    notice->setWordWrap(true);
    column->addWidget(notice);
    // The label is the connection's context, so the connection ends with the row. The guarded
    // pointer covers the other case, a store destroyed before the label: the text is then empty
    // and the line hidden.
    const auto follow = [notice, guarded = QPointer<VoiceRecordStore>(&store), id] {
        const QString text = guarded ? guarded->retryNotice(id) : QString();
        notice->setText(text);
        notice->setVisible(!text.isEmpty());
    };
    follow();
    QObject::connect(&store, &VoiceRecordStore::retryingChanged, notice, follow);
    return wrapped;
}

// With ids a, b, c, stepping 1 from b gives position 1, target 2, so c; stepping 1 from c gives
// target 3, which equals the size, so nothing.
std::optional<QString> neighbor(const QStringList& ids, const QString& id, int offset)
{
    const qsizetype position = ids.indexOf(id);
    if (position < 0)
        return std::nullopt;
    const qsizetype target = position + offset;
    if (target < 0 || target >= ids.size())
        return std::nullopt;
    return ids.at(target);
}

QSet<QString> keptSelection(const QSet<QString>& selection, const QStringList& ids)
{
    QSet<QString> kept;
    for (const QString& id : ids) {
        if (selection.contains(id))
            kept.insert(id);
    }
    return kept;
}

QPixmap dragPreview(QWidget* widget, qreal cornerRadius)
{
    const qreal ratio = widget->devicePixelRatioF();
    // The pixmap is sized in device pixels but painted in widget coordinates: a 200 by 50 widget
    // at ratio 2 gets 400 by 100 pixels and is still drawn as 200 by 50.
    QPixmap preview(widget->size() * ratio);
    preview.setDevicePixelRatio(ratio);
    preview.fill(Qt::transparent);
    QPainter painter(&preview);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor surface = Theme::Colors::surface.resolve(widget);
    surface.setAlphaF(1.0);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(widget->size())), cornerRadius, cornerRadius);
    painter.fillPath(shape, surface);
    // Drawing the children only leaves out the window background, which would otherwise fill the
    // corners outside the rounded shape.
    widget->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    return preview;
}

// Null is accepted, so callers can pass a member that may not be set. Unparenting also takes the
// widget out of its layout, leaving the place free for its successor before the deletion happens.
void discard(QWidget* widget)
{
    if (!widget)
        return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

DetailPage::Navigation stepping(std::function<void()> close, const QStringList& ids, const QString& id,
                                std::function<void(const QString&)> open)
{
    // Captures the addresses of the list and the id, not copies, so a temporary passed for either
    // would dangle. At an end of the list neighbor finds nothing and the press does nothing.
    const auto step = [ids = &ids, id = &id, open = std::move(open)](int offset) {
        return [ids, id, open, offset] {
            if (const auto next = neighbor(*ids, *id, offset))
                open(*next);
        };
    };
    return {std::move(close), step(-1), step(1)};
}

// Uses the same neighbor test as stepping, so a button is enabled exactly when its press would
// lead somewhere. The state is set once per call and has to be refreshed when the ids or the open
// record change.
void updateNeighbours(DetailPage& page, const QStringList& ids, const QString& id)
{
    page.previousButton()->setEnabled(neighbor(ids, id, -1).has_value());
    page.nextButton()->setEnabled(neighbor(ids, id, 1).has_value());
}

// Relies on the constructor's order of items and is for one call only: a second would take the
// area holding the editor. Once the divider is gone, applyLook no longer finds it and skips it.
void DetailEditor::dropDivider()
{
    auto* column = static_cast<QVBoxLayout*>(layout());
    for (int taken = 0; taken < 2; ++taken) {  // the space above the divider, then the divider
        QLayoutItem* item = column->takeAt(0);
        // Null for the spacing, where the delete does nothing.
        delete item->widget();
        delete item;
    }
}

DetailEditor::DetailEditor(const QString& text, const QString& placeholder, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(18);
    auto* divider = new QWidget();
    divider->setObjectName(u"divider"_s);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    column->addWidget(divider);

    auto* area = new QWidget();
    auto* layers = new QGridLayout(area);
    m_editor = new QTextEdit();
    m_editor->setAcceptRichText(false);
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setFont(Theme::systemFont(fontSize));
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->setAutoFillBackground(false);
    m_editor->document()->setDocumentMargin(0);
    m_editor->setPlainText(text);
    // Runs after the text is in, since the spacing belongs to the blocks that exist. The undo
    // stacks are cleared last, so that the user's first undo can't take the formatting away.
    applyLineSpacing();
    m_editor->document()->clearUndoRedoStacks();
    // The text starts at the column's edge, as the editor's own inset is taken back.
    layers->setContentsMargins(0, 16, 0, 0);
    layers->addWidget(m_editor, 0, 0);
    if (!placeholder.isEmpty()) {
        m_placeholder = new QLabel(placeholder);
        m_placeholder->setTextFormat(Qt::PlainText);
        m_placeholder->setFont(Theme::systemFont(fontSize));
        // Clicks on the hint reach the editor beneath it, as both share one grid cell.
        m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_placeholder->setContentsMargins(0, 4, 0, 0);  // 20 below the divider, the editor 16
        layers->addWidget(m_placeholder, 0, 0, Qt::AlignTop | Qt::AlignLeft);
    }
    column->addWidget(area, 1);
    // Connected after the initial text is set, so building the editor emits no edit.
    connect(m_editor, &QTextEdit::textChanged, this, [this] {
        updatePlaceholder();
        Q_EMIT edited(this->text());
    });
    updatePlaceholder();
    applyLook();
}

QString DetailEditor::text() const
{
    return m_editor->toPlainText();
}

void DetailEditor::setTextFromStore(const QString& text)
{
    if (text == this->text())
        return;
    // Without the blocker the store's text would be emitted as a user's edit. It also silences the
    // handler that updates the placeholder, which is why that is called by hand below.
    const QSignalBlocker blocker(m_editor);
    m_editor->setPlainText(text);
    applyLineSpacing();
    updatePlaceholder();
}

bool DetailEditor::event(QEvent* event)
{
    // The colours are resolved against this widget and stored in palettes as fixed values, so they
    // are set again on polish, before the first showing, and at each appearance change.
    if (isAppearanceChange(event) || event->type() == QEvent::Polish)
        applyLook();
    return QWidget::event(event);
}

void DetailEditor::applyLook()
{
    if (auto* divider = findChild<QWidget*>(u"divider"_s)) {
        QPalette colours = divider->palette();
        colours.setColor(QPalette::Window, Theme::Colors::border.resolve(this));
        divider->setPalette(colours);
    }
    QPalette colours = m_editor->palette();
    colours.setColor(QPalette::Text, Theme::Colors::textPrimary.resolve(this));
    colours.setColor(QPalette::Base, Qt::transparent);
    m_editor->setPalette(colours);
    if (m_placeholder) {
        QPalette faint = m_placeholder->palette();
        faint.setColor(QPalette::WindowText, Theme::Colors::textTertiary.resolve(this));
        m_placeholder->setPalette(faint);
    }
}

// Setting plain text replaces the blocks and their formats, so this has to follow each
// setPlainText. Formatting counts as a document change too, hence the blocker: otherwise it would
// be reported as an edit.
void DetailEditor::applyLineSpacing()
{
    const QSignalBlocker blocker(m_editor);
    QTextCursor cursor(m_editor->document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(lineSpacing, QTextBlockFormat::LineDistanceHeight);
    cursor.mergeBlockFormat(format);
}

void DetailEditor::updatePlaceholder()
{
    if (m_placeholder)
        m_placeholder->setVisible(m_editor->document()->isEmpty());
}

}  // namespace corvane::page
