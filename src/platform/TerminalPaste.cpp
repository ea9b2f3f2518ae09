#include "platform/TerminalPaste.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace corvane {

std::optional<PasteChord> terminalPasteChord(const QString& windowClass)
{
    // The terminals Debian ships for X11. Each pastes on Shift+Insert, some from PRIMARY (xterm, rxvt,
    // VTE's, Konsole's, st, kitty, Alacritty) and some from CLIPBOARD; the paster owns both with the
    // text, so either reading works and none of them needs a chord of its own.
    static const QSet<QString> terminals{
        u"xterm"_s,       u"uxterm"_s,      u"urxvt"_s,          u"rxvt"_s,          u"gnome-terminal"_s,
        u"gnome-terminal-server"_s,         u"xfce4-terminal"_s, u"mate-terminal"_s, u"lxterminal"_s,
        u"sakura"_s,      u"tilix"_s,       u"terminator"_s,     u"guake"_s,         u"tilda"_s,
        u"roxterm"_s,     u"kgx"_s,         u"konsole"_s,        u"yakuake"_s,       u"qterminal"_s,
        u"terminology"_s, u"st-256color"_s, u"kitty"_s,          u"alacritty"_s,     u"eterm"_s,
        u"zutty"_s,
    };
    if (!terminals.contains(windowClass.toLower()))
        return std::nullopt;
    return PasteChord::ShiftInsert;
}

}  // namespace corvane
