/*
 * Maps each section of the main window to two fixed strings, the title users read and the symbol
 * name the sidebar draws; both functions are plain lookups with no shared state.
 */
#include "app/AppSection.h"

using namespace Qt::StringLiterals;

namespace corvane {

QString title(AppSection section)
{
    // Neither switch has a default, so a compiler that warns about unhandled enumerators can point
    // out a section added without its strings.
    switch (section) {
    case AppSection::Dictation: return u"Dictation"_s;
    case AppSection::Notetaker: return u"Notetaker"_s;
    case AppSection::Ideas: return u"Ideas"_s;
    case AppSection::Tasks: return u"Tasks"_s;
    case AppSection::Screenshot: return u"Screenshot"_s;
    case AppSection::Recording: return u"Recording"_s;
    case AppSection::Requests: return u"Requests"_s;
    case AppSection::Dictionary: return u"Dictionary"_s;
    case AppSection::Settings: return u"Settings"_s;
    }
    // Reached only by a value outside the enumerators, which then yields an empty string.
    return {};
}

QString symbol(AppSection section)
{
    switch (section) {
    case AppSection::Dictation: return u"mic"_s;
    case AppSection::Notetaker: return u"note.text"_s;
    case AppSection::Ideas: return u"lightbulb"_s;
    case AppSection::Tasks: return u"checklist"_s;
    case AppSection::Screenshot: return u"camera.viewfinder"_s;
    case AppSection::Recording: return u"record.circle"_s;
    case AppSection::Requests: return u"tray.and.arrow.down"_s;
    case AppSection::Dictionary: return u"character.book.closed"_s;
    case AppSection::Settings: return u"gearshape"_s;
    }
    return {};
}

}  // namespace corvane
