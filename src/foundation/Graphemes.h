#pragma once

#include <QString>

namespace corvane {

// The first limit grapheme clusters of text (characters as the user sees them), so that no accent or
// emoji is cut in half; the whole text when it has no more.
QString firstGraphemes(const QString& text, qsizetype limit);

}  // namespace corvane
