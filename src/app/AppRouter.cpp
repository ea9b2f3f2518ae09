#include "app/AppRouter.h"

namespace corvane {

void AppRouter::setSection(AppSection section)
{
    if (section == m_section)
        return;  // the pages redraw on every emission; writing the same section must stay silent
    m_section = section;
    Q_EMIT sectionChanged(section);
}

}  // namespace corvane
