#include "notetaker/panels/TranscriptView.h"

#include "notetaker/MeetingStore.h"
#include "ui/Appearance.h"
#include "ui/Theme.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// Rows carry their role in the block's user state, so rows() can read the document back.
enum BlockRole { HeaderBlock = 1, TextBlock = 2, PendingHeaderBlock = 3, PendingTextBlock = 4 };
constexpr int segmentIDProperty = QTextFormat::UserProperty + 1;

QString speakerName(Speaker speaker)
{
    return speaker == Speaker::You ? u"You"_s : u"Others"_s;
}

}  // namespace

TranscriptView::TranscriptView(bool live, SearchQuery query, QWidget* parent)
    : QTextEdit(parent), m_live(live), m_query(std::move(query)), m_slices(new QTimer(this))
{
    // One slice per turn of the event loop, so typing and painting go on between them.
    m_slices->setInterval(0);
    connect(m_slices, &QTimer::timeout, this, &TranscriptView::buildSlice);
    setObjectName(u"transcript"_s);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setUndoRedoEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(u"QTextEdit { background: transparent; }"_s);
    QTextFrameFormat root = document()->rootFrame()->frameFormat();
    root.setLeftMargin(sideInset);
    root.setRightMargin(sideInset);
    root.setTopMargin(verticalInset);
    root.setBottomMargin(verticalInset);
    document()->setDocumentMargin(0);
    document()->rootFrame()->setFrameFormat(root);
}

void TranscriptView::setTranscript(const QList<TranscriptSegment>& segments, const Partials& partials)
{
    const qsizetype shown = m_segments.size();
    bool extendsShown = segments.size() >= shown;
    for (qsizetype i = 0; extendsShown && i < shown; ++i)
        extendsShown = segments.at(i).id == m_segments.at(i).id && segments.at(i).text == m_segments.at(i).text;
    const bool countChanged = segments.size() != shown;
    const bool partialsChanged = partials != m_partials;
    m_segments = segments;
    m_partials = partials;
    if (!extendsShown || segments.size() - shown > firstRows) {
        rebuild();
    } else if (m_last == shown) {
        // Rows still to come in slices are built by them, with the pending rows after the last.
        if (countChanged)
            appendSegments(shown, segments.size());
        else if (partialsChanged)
            replacePartials();
    }
    // A live transcript follows its end; a saved one never moves by itself.
    if (m_live && m_shownOnce && (countChanged || partialsChanged))
        scrollToEnd();
}

void TranscriptView::insertRow(QTextCursor& cursor, Speaker speaker, const QString& time, const QString& text,
                               bool pending)
{
    const Appearance appearance = appearanceOf(this);
    const bool first = cursor.position() == 0;
    QTextBlockFormat header;
    header.setTopMargin(first ? 0 : rowSpacing);
    header.setBottomMargin(4);
    header.setLineHeight(100, QTextBlockFormat::ProportionalHeight);
    QTextCharFormat name;
    name.setFont(Theme::systemFont(12, QFont::DemiBold));
    name.setForeground(
        (speaker == Speaker::You ? Theme::Colors::accent : Theme::Colors::textSecondary).resolve(appearance));
    if (first) {
        cursor.setBlockFormat(header);
        cursor.setBlockCharFormat(name);
    } else {
        cursor.insertBlock(header, name);
    }
    cursor.block().setUserState(pending ? PendingHeaderBlock : HeaderBlock);
    cursor.insertText(speakerName(speaker), name);
    if (!time.isEmpty()) {
        QTextCharFormat gap;
        gap.setFont(Theme::systemFont(11));
        cursor.insertText(u"  "_s, gap);
        QTextCharFormat stamp;
        stamp.setFont(Theme::systemFont(11));
        stamp.setFontFixedPitch(true);
        stamp.setForeground(Theme::Colors::textTertiary.resolve(appearance));
        cursor.insertText(time, stamp);
    }
    QTextBlockFormat body;
    body.setTopMargin(0);
    QTextCharFormat plain;
    plain.setFont(Theme::systemFont(14));
    plain.setForeground((pending ? Theme::Colors::textTertiary : Theme::Colors::textPrimary).resolve(appearance));
    cursor.insertBlock(body, plain);
    cursor.block().setUserState(pending ? PendingTextBlock : TextBlock);
    // Plain text, never markup; the matches of a search are only re-coloured.
    const StyledText styled = m_query.highlighted(text);
    const int start = cursor.position();
    cursor.insertText(styled.text, plain);
    for (const StyledText::Span& span : styled.spans) {
        if (span.role != StyledText::Role::Match)
            continue;
        QTextCursor match(document());
        match.setPosition(start + int(span.range.start));
        match.setPosition(start + int(span.range.end()), QTextCursor::KeepAnchor);
        QTextCharFormat strong;
        strong.setFontWeight(QFont::Bold);
        strong.setForeground(Theme::Colors::accent.resolve(appearance));
        match.mergeCharFormat(strong);
    }
}

void TranscriptView::rebuild(std::optional<qsizetype> around)
{
    ++m_rebuilds;
    m_builtIn = appearanceOf(this);
    m_slices->stop();
    document()->clear();
    QTextFrameFormat root = document()->rootFrame()->frameFormat();
    root.setLeftMargin(sideInset);
    root.setRightMargin(sideInset);
    root.setTopMargin(verticalInset);
    root.setBottomMargin(verticalInset);
    document()->rootFrame()->setFrameFormat(root);
    m_partialStart = 0;
    const qsizetype count = m_segments.size();
    if (around) {
        // The rows around the one the reader was at, the others in slices.
        const qsizetype until = std::min(count, std::max<qsizetype>(0, *around - firstRows / 2) + firstRows);
        m_first = m_last = std::max<qsizetype>(0, until - firstRows);
        appendSegments(m_first, until);
    } else if (m_live) {
        // A live transcript shows its end: the last rows first, the earlier ones above them later.
        m_first = m_last = std::max<qsizetype>(0, count - firstRows);
        appendSegments(m_first, count);
    } else {
        // A saved one opens at its top, or centred on the first match of its search: the rows around
        // the match first, the ones above it later, so a match near the end costs no more to open.
        qsizetype from = 0;
        if (!m_query.text.isEmpty()) {
            for (qsizetype i = 0; i < count; ++i) {
                if (m_query.matches(m_segments.at(i).text)) {
                    from = std::max<qsizetype>(0, i - firstRows / 2);
                    break;
                }
            }
        }
        const qsizetype until = std::min(count, from + firstRows);
        m_first = m_last = std::max<qsizetype>(0, std::min(from, until - firstRows));
        appendSegments(m_first, until);
    }
    // The rows went in before the caret and pushed it to their end; the first show would scroll there.
    setTextCursor(QTextCursor(document()));
    if (!isComplete())
        m_slices->start();
}

void TranscriptView::buildSlice()
{
    // The end first: a live transcript follows it, and rows added below never move what is in view.
    if (m_last < m_segments.size())
        appendSegments(m_last, std::min(m_segments.size(), m_last + sliceRows));
    else if (m_first > 0)
        prependSegments(std::max<qsizetype>(0, m_first - sliceRows));
    if (isComplete())
        m_slices->stop();
}

void TranscriptView::insertSegmentRow(QTextCursor& cursor, const TranscriptSegment& segment)
{
    insertRow(cursor, segment.speaker, MeetingStore::timestamp(segment.start), segment.text, false);
    // The header block of the row knows its segment.
    QTextBlock block = cursor.block().previous();
    QTextBlockFormat format = block.blockFormat();
    format.setProperty(segmentIDProperty, segment.id);
    QTextCursor(block).setBlockFormat(format);
}

void TranscriptView::appendSegments(qsizetype from, qsizetype to)
{
    QTextCursor cursor(document());
    // One edit for all of it: the document is laid out once at its end, not after each removal.
    cursor.beginEditBlock();
    // The pending rows go, the new rows follow the last one, the pending rows come back after them.
    cursor.setPosition(m_partialStart);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    if (cursor.position() == 0)
        cursor.block().setUserState(-1);
    for (qsizetype i = from; i < to; ++i)
        insertSegmentRow(cursor, m_segments.at(i));
    m_partialStart = cursor.position();
    m_last = to;
    if (m_last == m_segments.size())
        replacePartials();
    cursor.endEditBlock();
}

void TranscriptView::prependSegments(qsizetype from)
{
    QScrollBar* bar = verticalScrollBar();
    const bool followsEnd = bar->value() == bar->maximum();
    const int fromBottom = bar->maximum() - bar->value();
    const int before = document()->characterCount();

    // The first row moves one block down and takes the spacing of a row that has one above it; the
    // empty block left at the top takes the new rows.
    const QTextBlock top = document()->begin();
    const int role = top.userState();
    QTextBlockFormat moved = top.blockFormat();
    moved.setTopMargin(rowSpacing);
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.insertBlock(moved, top.charFormat());
    cursor.block().setUserState(role);
    cursor.setBlockFormat(moved);
    cursor.setPosition(0);
    for (qsizetype i = from; i < m_first; ++i)
        insertSegmentRow(cursor, m_segments.at(i));
    cursor.endEditBlock();
    m_partialStart += document()->characterCount() - before;
    m_first = from;

    // What was in view stays there.
    if (m_live && followsEnd)
        scrollToEnd();
    else
        bar->setValue(bar->maximum() - fromBottom);
}

void TranscriptView::replacePartials()
{
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.setPosition(m_partialStart);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    if (cursor.position() == 0)
        cursor.block().setUserState(-1);
    for (Speaker speaker : {Speaker::You, Speaker::Others}) {
        const QString text = m_partials.value(speaker);
        if (!text.isEmpty())
            insertRow(cursor, speaker, {}, text, true);
    }
    cursor.endEditBlock();
}

QList<TranscriptView::Row> TranscriptView::rows() const
{
    QList<Row> result;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const int role = block.userState();
        if (role == HeaderBlock || role == PendingHeaderBlock) {
            Row row;
            row.pending = role == PendingHeaderBlock;
            const QString header = block.text();
            const qsizetype gap = header.indexOf(u"  "_s);
            row.speaker = gap < 0 ? header : header.left(gap);
            row.time = gap < 0 ? QString() : header.mid(gap + 2);
            result.append(row);
        } else if ((role == TextBlock || role == PendingTextBlock) && !result.isEmpty()) {
            result.last().text = block.text();
        }
    }
    return result;
}

int TranscriptView::rowBlock(const QString& segmentID) const
{
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().property(segmentIDProperty).toString() == segmentID)
            return block.blockNumber();
    }
    return -1;
}

qsizetype TranscriptView::indexOfSegment(const QString& segmentID) const
{
    for (qsizetype i = 0; i < m_segments.size(); ++i) {
        if (m_segments.at(i).id == segmentID)
            return i;
    }
    return -1;
}

void TranscriptView::scrollToEnd()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TranscriptView::centreOnFirstMatch()
{
    if (m_query.text.isEmpty())
        return;
    for (const TranscriptSegment& segment : m_segments) {
        if (!m_query.matches(segment.text))
            continue;
        const int number = rowBlock(segment.id);
        if (number < 0)
            return;
        const QTextBlock header = document()->findBlockByNumber(number);
        const QTextBlock text = header.next();
        QTextCursor top(header);
        QTextCursor bottom(text);
        bottom.movePosition(QTextCursor::EndOfBlock);
        const QRect from = cursorRect(top);
        const QRect to = cursorRect(bottom);
        const int centre = verticalScrollBar()->value() + (from.top() + to.bottom()) / 2;
        verticalScrollBar()->setValue(centre - viewport()->height() / 2);
        return;
    }
}

void TranscriptView::showEvent(QShowEvent* event)
{
    QTextEdit::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // Laid out first, so the rows have their places.
    document()->setTextWidth(viewport()->width());
    centreOnFirstMatch();
}

bool TranscriptView::event(QEvent* event)
{
    // Read only for a show: events come while the members are still being made.
    const bool firstShow = event->type() == QEvent::Show && !m_shownOnce;
    const bool handled = QTextEdit::event(event);
    // The rows hold their colours: a view built before it reached a window of the other appearance,
    // or a window that changed appearance, builds them again where the reader was.
    if ((isAppearanceChange(event) || event->type() == QEvent::Show) && appearanceOf(this) != m_builtIn
        && (!m_segments.isEmpty() || !m_partials.isEmpty())) {
        // Kept by the row at the top of the view and how far it sits from there, not by the scroll
        // value: the rebuilt document holds only the rows around it at first.
        const QTextBlock top = cursorForPosition(QPoint(0, 0)).block();
        QTextBlock header = top;
        while (header.isValid() && header.userState() != HeaderBlock)
            header = header.previous();
        const QString anchor = header.isValid() ? header.blockFormat().property(segmentIDProperty).toString() : QString();
        const qsizetype at = anchor.isEmpty() ? -1 : indexOfSegment(anchor);
        const bool followsEnd = verticalScrollBar()->value() == verticalScrollBar()->maximum();
        if (firstShow) {
            // Not seen yet: it opens as it would have in these colours.
            rebuild();
            document()->setTextWidth(viewport()->width());
            if (m_live)
                scrollToEnd();
            else
                centreOnFirstMatch();
        } else if (at < 0 || (m_live && followsEnd)) {
            rebuild();
            if (m_live)
                scrollToEnd();
        } else {
            const int offset = cursorRect(QTextCursor(header)).top();
            rebuild(at);
            const QTextBlock again = document()->findBlockByNumber(rowBlock(anchor));
            QScrollBar* bar = verticalScrollBar();
            bar->setValue(bar->value() + cursorRect(QTextCursor(again)).top() - offset);
        }
    }
    return handled;
}

}  // namespace corvane
