#pragma once

#include "ui/Appearance.h"

#include <QList>
#include <QString>
#include <QTextBrowser>
#include <QUrl>

#include <functional>
#include <optional>

namespace corvane {

namespace markdown {

// One line of a summary: headings, bullets and paragraphs only; lines are never joined.
struct Block {
    enum class Kind { Heading, Bullet, Paragraph };
    Kind kind;
    QString text;  // without its marker
    friend bool operator==(const Block&, const Block&) = default;
};
[[nodiscard]] QList<Block> blocks(const QString& markdown);

// A stretch of a line's text with one style. Every character of the line that is not a mark shows,
// and a mark without its partner shows as typed; HTML is text like any other.
struct Run {
    QString text;
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    bool strike = false;
    std::optional<QString> link;
    friend bool operator==(const Run&, const Run&) = default;
};
[[nodiscard]] QList<Run> inlineRuns(const QString& text);

// Whether a click on a summary's link opens it: web and mail addresses only.
[[nodiscard]] bool opensLink(const QUrl& url);

}  // namespace markdown

// A summary's Markdown as a read-only, selectable document. The text is outside input: it is written
// as character formats, never read as HTML, loads nothing, and never follows a link itself; a click
// hands a web or mail link to `open`.
class MarkdownText final : public QTextBrowser {
    Q_OBJECT

public:
    using Opener = std::function<void(const QUrl&)>;

    explicit MarkdownText(const QString& markdown, Opener open = {}, QWidget* parent = nullptr);
    void setMarkdownText(const QString& markdown);
    [[nodiscard]] const QString& markdownText() const { return m_markdown; }
    // What a click on the link does.
    void activate(const QUrl& url);

    // Takes `width` and lays the text out at it now: while hidden, a resize reaches the text only once it
    // is shown, after a layout of its parent has measured it.
    void layOutAt(int width);
    // No less than the height at any width, found without laying the text out.
    [[nodiscard]] int leastHeight() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QVariant loadResource(int type, const QUrl& name) override;

    static constexpr int blockSpacing = 8;
    static constexpr int headingExtra = 8;
    static constexpr int bulletSpacing = 8;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();

    QString m_markdown;
    Opener m_open;
    static constexpr qsizetype maxMeasured = 4;
    mutable QList<std::pair<int, int>> m_heights;  // width, height of the document at it
    std::optional<Appearance> m_renderedIn;
};

}  // namespace corvane
