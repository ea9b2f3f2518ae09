#pragma once

#include <QString>
#include <QStringView>

namespace corvane {

// Text that came from someone else (a sender's name, a title or a description pulled from the account,
// a file name a browser sent) as it may be shown or kept as a name. Bidirectional marks, embeddings,
// overrides and isolates reorder what follows them: "abc" U+202E "gnp.exe" reads as "abcexe.png". They
// go, with every other character Unicode marks as default-ignorable (what shows nothing: the Hangul
// fillers would make a blank name), control characters, noncharacters and unpaired surrogates. The
// joiners and the variation selectors stay, as does a flag's tag sequence: letters of several scripts
// and emoji are spelled with them. For showing only: what is edited or stored keeps its own text.
class ShownText {
public:
    ShownText() = delete;

    // One line: each run of line breaks, and each tab, becomes one space.
    [[nodiscard]] static QString line(QStringView text);
    // Several lines (a description): each line break becomes "\n", a tab one space.
    [[nodiscard]] static QString lines(QStringView text);
    // True for a code point that line() and lines() drop.
    [[nodiscard]] static bool isHidden(char32_t code);
};

}  // namespace corvane
