/*
 * Turns the outcome of copying a link into a small note beside the button. linkStateOf() reduces
 * the outcome to a state, and makeLinkNote() builds a widget only for the states that need words,
 * so its callers must expect null.
 */
#include "pages/LinkNote.h"

#include "ui/BasicViews.h"
#include "ui/BusySpinner.h"
#include "ui/Theme.h"

#include <QHBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// The system's orange, as the rows' other warnings.
constexpr AdaptiveColor warningOrange{0xFF9500, 0xFF9F0A};

}  // namespace

LinkState linkStateOf(const LinkCopy::Copy& copy)
{
    switch (copy.outcome) {
    case LinkCopy::Outcome::Copied:
        return LinkState::Copied;
    case LinkCopy::Outcome::Superseded:
        return LinkState::Superseded;
    // A timeout reads as a failure. With no default case, an outcome the switch does not name ends
    // as Failed as well.
    case LinkCopy::Outcome::Failed:
    case LinkCopy::Outcome::TimedOut:
        break;
    }
    return LinkState::Failed;
}

LinkNote::LinkNote(LinkState state, QWidget* parent) : QWidget(parent)
{
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    QString text;
    QString help;
    if (state == LinkState::Making) {
        text = LinkCopy::making;
        line->addWidget(new BusySpinner(text), 0, Qt::AlignVCenter);
    } else {
        text = state == LinkState::Superseded ? tr("Link not copied") : tr("Couldn't create the link");
        help = state == LinkState::Superseded ? LinkCopy::superseded : LinkCopy::failed;
        line->addWidget(new SymbolView(u"exclamationmark.triangle.fill"_s, 14, QFont::Normal, warningOrange), 0,
                        Qt::AlignVCenter);
    }
    m_text = new ThemedLabel(text, Theme::Fonts::caption(), Theme::Colors::textSecondary);
    line->addWidget(m_text, 0, Qt::AlignVCenter);
    // Making sets no help text, so its tooltip repeats the visible words; the other states explain
    // themselves in full.
    setToolTip(help.isEmpty() ? text : help);
}

LinkNote* makeLinkNote(LinkState state)
{
    if (state == LinkState::Idle || state == LinkState::Copied)
        return nullptr;
    return new LinkNote(state);
}

}  // namespace corvane
