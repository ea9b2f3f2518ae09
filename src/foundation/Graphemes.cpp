/*
 * Walks a Qt boundary finder forward limit times and cuts the text at the last boundary reached.
 */
#include "foundation/Graphemes.h"

#include <QTextBoundaryFinder>

namespace corvane {

QString firstGraphemes(const QString& text, qsizetype limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype position = 0;
    for (qsizetype count = 0; count < limit; ++count) {
        const qsizetype next = finder.toNextBoundary();
        // The text ended before the limit.
        if (next < 0)
            return text;
        position = next;
    }
    return text.left(position);
}

}  // namespace corvane
