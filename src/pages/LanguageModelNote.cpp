#include "pages/LanguageModelNote.h"

#include "speech/LanguageModelStatus.h"
#include "ui/BasicViews.h"
#include "ui/Theme.h"

#include <QHBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

LanguageModelNote::LanguageModelNote(QWidget* parent) : QWidget(parent)
{
    setObjectName(u"languageModelNote"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* symbol = new SymbolView(u"sparkles"_s, 12, QFont::Normal, Theme::Colors::textTertiary);
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto* text = new ThemedLabel(LanguageModelStatus::explanation(), Theme::Fonts::caption(),
                                 Theme::Colors::textSecondary);
    text->setObjectName(u"languageModelNoteText"_s);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);  // the variable names are there to be copied
    row->addWidget(text, 1);
    connect(&LanguageModelStatus::shared(), &LanguageModelStatus::missingChanged, this, &LanguageModelNote::follow);
    if (!LanguageModelStatus::shared().missing())
        hide();  // never shown here: a note made before its parent would open as a window of its own
}

void LanguageModelNote::follow()
{
    if (parentWidget())
        setVisible(LanguageModelStatus::shared().missing());
}

}  // namespace corvane
