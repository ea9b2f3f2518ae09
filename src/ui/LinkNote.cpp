#include "ui/LinkNote.h"

#include "ui/BasicViews.h"
#include "ui/BusySpinner.h"
#include "ui/Theme.h"

#include <QHBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// The system's orange, as the rows' other warnings.
constexpr AdaptiveColor linkWarningOrange{0xFF9500, 0xFF9F0A};

}  // namespace

LinkNote::LinkNote(LinkState state, QWidget* parent) : QWidget(parent)
{
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    const QString text = CopyLink::note(state);
    if (state == LinkState::Making) {
        line->addWidget(new BusySpinner(text), 0, Qt::AlignVCenter);
    } else if (state != LinkState::Ready) {
        // A link made late is news, not a fault: it gets no warning sign.
        line->addWidget(new SymbolView(u"exclamationmark.triangle.fill"_s, 14, QFont::Normal, linkWarningOrange), 0,
                        Qt::AlignVCenter);
    }
    m_text = new ThemedLabel(text, Theme::Fonts::caption(), Theme::Colors::textSecondary);
    line->addWidget(m_text, 0, Qt::AlignVCenter);
    setToolTip(CopyLink::sentence(state));
}

LinkNote* makeLinkNote(LinkState state)
{
    if (CopyLink::note(state).isEmpty())
        return nullptr;
    return new LinkNote(state);
}

}  // namespace corvane
