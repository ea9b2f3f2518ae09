#include "pages/MarkdownText.h"

#include "ui/Appearance.h"
#include "ui/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QEvent>
#include <QFontMetricsF>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>
#include <memory>

namespace corvane {

MarkdownText::MarkdownText(const QString& markdown, Opener open, QWidget* parent)
    : QTextBrowser(parent), m_open(std::move(open))
{
    if (!m_open)
        m_open = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    connect(this, &QTextBrowser::anchorClicked, this, &MarkdownText::activate);
    m_markdown = markdown;
    render();
}

void MarkdownText::setMarkdownText(const QString& markdown)
{
    if (markdown == m_markdown)
        return;
    m_markdown = markdown;
    render();
}

void MarkdownText::activate(const QUrl& url)
{
    if (markdown::opensLink(url))
        m_open(url);
}

QVariant MarkdownText::loadResource(int type, const QUrl& name)
{
    (void)type;
    (void)name;
    return {};  // a summary never loads anything
}

void MarkdownText::render()
{
    const Appearance appearance = appearanceOf(this);
    m_renderedIn = appearance;
    const QColor primary = Theme::Colors::textPrimary.resolve(appearance);
    const QColor tertiary = Theme::Colors::textTertiary.resolve(appearance);
    const QColor accent = Theme::Colors::accent.resolve(appearance);
    const QFont body = Theme::systemFont(14);
    const QFont heading = Theme::systemFont(15, QFont::DemiBold);
    const qreal bulletIndent = QFontMetricsF(body).horizontalAdvance(QStringLiteral("\u2022")) + bulletSpacing;

    QTextDocument* doc = document();
    doc->clear();
    doc->setDefaultFont(body);
    QTextCursor cursor(doc);
    cursor.beginEditBlock();  // laid out once, at the end, not after every insertion
    bool first = true;
    for (const markdown::Block& block : markdown::blocks(m_markdown)) {
        QTextBlockFormat format;
        format.setTopMargin(first ? 0 : blockSpacing + (block.kind == markdown::Block::Kind::Heading ? headingExtra : 0));
        QTextCharFormat base;
        base.setFont(block.kind == markdown::Block::Kind::Heading ? heading : body);
        base.setForeground(primary);
        if (block.kind == markdown::Block::Kind::Bullet) {
            // The wrapped lines stand under the text, not under the mark.
            format.setLeftMargin(bulletIndent);
            format.setTextIndent(-bulletIndent);
            format.setTabPositions({QTextOption::Tab(bulletIndent, QTextOption::LeftTab)});
        }
        if (first)
            cursor.setBlockFormat(format);
        else
            cursor.insertBlock(format, base);
        first = false;
        if (block.kind == markdown::Block::Kind::Bullet) {
            QTextCharFormat mark = base;
            mark.setForeground(tertiary);
            cursor.insertText(QStringLiteral("\u2022\t"), mark);
        }
        for (const markdown::Run& run : markdown::inlineRuns(block.text)) {
            QTextCharFormat styled = base;
            if (run.strong)
                styled.setFontWeight(block.kind == markdown::Block::Kind::Heading ? QFont::Bold : QFont::DemiBold);
            if (run.emphasis)
                styled.setFontItalic(true);
            if (run.strike)
                styled.setFontStrikeOut(true);
            if (run.code) {
                styled.setFontFamilies({QStringLiteral("monospace")});
                styled.setFontFixedPitch(true);
                styled.setFontPointSize(body.pointSizeF() - 1);
            }
            if (run.link) {
                styled.setAnchor(true);
                styled.setAnchorHref(*run.link);
                styled.setForeground(accent);
                styled.setFontUnderline(true);
                styled.setToolTip(*run.link);
            }
            cursor.insertText(run.text, styled);
        }
    }
    cursor.endEditBlock();
    m_heights.clear();
    updateGeometry();
}

int MarkdownText::heightForWidth(int width) const
{
    for (const auto& [measuredWidth, height] : m_heights)
        if (measuredWidth == width)
            return height;
    // Laying the text out is most of the cost of showing it: the document's own layout answers for the
    // width it already has, and a copy for any other.
    int height = 0;
    if (document()->pageSize().width() == width) {
        height = int(std::ceil(document()->size().height()));
    } else {
        std::unique_ptr<QTextDocument> copy(document()->clone());
        copy->setTextWidth(width);
        height = int(std::ceil(copy->size().height()));
    }
    if (m_heights.size() == maxMeasured)
        m_heights.removeFirst();
    m_heights.append({width, height});
    return height;
}

void MarkdownText::layOutAt(int width)
{
    resize(width, height());
    // Placed at once, not when its resize event comes: the text's layout then sees the width it keeps.
    setViewportMargins(0, 0, 0, 0);
    document()->setTextWidth(viewport()->width());
}

int MarkdownText::leastHeight() const
{
    // Each block takes at least one line of the body's spacing (a heading's is taller) below its margin.
    const int line = fontMetrics().lineSpacing();
    qreal height = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        height += block.blockFormat().topMargin() + line;
    return int(height);
}

QSize MarkdownText::sizeHint() const
{
    if (testAttribute(Qt::WA_Resized)) {
        // Its own width, not its viewport's: a resize before it is shown reaches the viewport only once
        // it is, and measuring at the viewport's old width would lay the text out for nothing.
        const int width = std::max(this->width(), 200);
        return {width, heightForWidth(width)};
    }
    // Before it is placed its width is a default one it will never have, and measuring at it would lay
    // the whole text out for nothing: the last width asked about, or a line a block, stands in.
    if (!m_heights.isEmpty())
        return {m_heights.last().first, m_heights.last().second};
    return {200, int(document()->blockCount()) * fontMetrics().lineSpacing()};
}

QSize MarkdownText::minimumSizeHint() const
{
    return {100, sizeHint().height()};
}

void MarkdownText::resizeEvent(QResizeEvent* event)
{
    if (event->oldSize().width() != event->size().width() && document()->pageSize().width() == viewport()->width()) {
        // Laid out at this width already (see layOutAt): the base class would lay it out again on
        // any change of width; told the width is unchanged, it only sets its scroll ranges.
        QResizeEvent sameWidth(event->size(), QSize(event->size().width(), event->oldSize().height()));
        QTextBrowser::resizeEvent(&sameWidth);
    } else {
        QTextBrowser::resizeEvent(event);
    }
    const int height = int(std::ceil(document()->size().height()));
    if (height != this->height())
        updateGeometry();
}

void MarkdownText::paintEvent(QPaintEvent* event)
{
    // A page built before it joined its window learns the window's appearance only here.
    if (m_renderedIn != appearanceOf(this))
        render();
    QTextBrowser::paintEvent(event);
}

bool MarkdownText::event(QEvent* event)
{
    // The colours follow the window's appearance, known once the text is placed in it.
    if (isAppearanceChange(event) || event->type() == QEvent::Polish) {
        const Appearance appearance = appearanceOf(this);
        if (!m_renderedIn || *m_renderedIn != appearance)
            render();
    }
    return QTextBrowser::event(event);
}

}  // namespace corvane
