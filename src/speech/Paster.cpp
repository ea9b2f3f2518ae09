#include "speech/Paster.h"

#include "platform/FocusInspector.h"
#include "platform/PasterKeystroke.h"

#include <QClipboard>
#include <QGuiApplication>

using namespace Qt::StringLiterals;

namespace corvane {

Paster::Result Paster::deliver(const QString& text)
{
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
    // Unknown counts as editable: better a paste that lands nowhere than no paste into a field.
    if (m_focus.focusedElementIsEditable() == false)
        return Result::Copied;
    // Without the key events the text is only on the clipboard, and the user must be told so.
    return m_keystroke.sendPaste() ? Result::Pasted : Result::Copied;
}

QString Paster::name(Result result)
{
    return result == Result::Pasted ? u"pasted"_s : u"copied"_s;
}

}  // namespace corvane
