#pragma once

#include "speech/TranscriptSegment.h"
#include "ui/Appearance.h"
#include "ui/ContentSearch.h"

#include <QMap>
#include <QTextEdit>

#include <optional>

class QTimer;

namespace corvane {

// The transcript of a note as one read-only, selectable document: per row a header ("You" in the
// accent colour or "Others", and the time into the recording) and the text, then a pending row per
// speaker still talking, "You" first. Speech is outside input, so every text goes in as plain text
// with character formats. A segment added at the end or a changed partial edits the end of the
// document in place; a segment that lands earlier rebuilds it. A long transcript is built in slices:
// the rows a person sees first at once (the end of a live one, the top or the first match of a saved
// one), the others on later turns of the event loop, so opening it never stalls the window.
class TranscriptView final : public QTextEdit {
    Q_OBJECT

public:
    using Partials = QMap<Speaker, QString>;

    explicit TranscriptView(bool live, SearchQuery query = {}, QWidget* parent = nullptr);

    void setTranscript(const QList<TranscriptSegment>& segments, const Partials& partials);
    [[nodiscard]] bool isLive() const { return m_live; }

    // The rows as shown, for readers and tests: speaker name, time text (empty when pending), text.
    struct Row {
        QString speaker;
        QString time;
        QString text;
        bool pending = false;
    };
    [[nodiscard]] QList<Row> rows() const;
    // How many times the whole document was built.
    [[nodiscard]] int rebuilds() const { return m_rebuilds; }
    // Every segment has its row (slices of a long transcript may still be coming).
    [[nodiscard]] bool isComplete() const { return m_first == 0 && m_last == m_segments.size(); }
    // The first block of the segment's row; -1 when it is not shown.
    [[nodiscard]] int rowBlock(const QString& segmentID) const;

    static constexpr int sideInset = 28;
    static constexpr int verticalInset = 20;
    static constexpr int rowSpacing = 14;
    // Rows built at once on a rebuild, and per later slice.
    static constexpr qsizetype firstRows = 60;
    static constexpr qsizetype sliceRows = 30;

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Built again from the start: around the segment at `around`, or as first seen.
    void rebuild(std::optional<qsizetype> around = std::nullopt);
    [[nodiscard]] qsizetype indexOfSegment(const QString& segmentID) const;
    void appendSegments(qsizetype from, qsizetype to);
    void prependSegments(qsizetype from);
    void buildSlice();
    void replacePartials();
    void insertRow(QTextCursor& cursor, Speaker speaker, const QString& time, const QString& text, bool pending);
    void insertSegmentRow(QTextCursor& cursor, const TranscriptSegment& segment);
    void scrollToEnd();
    void centreOnFirstMatch();

    bool m_live;
    SearchQuery m_query;
    QList<TranscriptSegment> m_segments;
    Partials m_partials;
    // The segments [m_first, m_last) have their rows; the pending rows show once m_last is the end.
    qsizetype m_first = 0;
    qsizetype m_last = 0;
    QTimer* m_slices;
    int m_partialStart = 0;  // the document position where the pending rows begin
    int m_rebuilds = 0;
    bool m_shownOnce = false;
    Appearance m_builtIn = Appearance::Light;  // the colours the rows were given
};

}  // namespace corvane
