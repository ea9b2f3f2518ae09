#pragma once

#include <QString>

#include <array>

namespace corvane {

// The nine sections of the main window, one page each, in declaration order.
enum class AppSection { Dictation, Notetaker, Ideas, Tasks, Screenshot, Recording, Requests, Dictionary, Settings };

inline constexpr std::array<AppSection, 9> allAppSections{
    AppSection::Dictation,  AppSection::Notetaker, AppSection::Ideas,      AppSection::Tasks,    AppSection::Screenshot,
    AppSection::Recording,  AppSection::Requests,  AppSection::Dictionary, AppSection::Settings,
};

// The sidebar's two lists. The notetaker comes after the tasks here, unlike in the declaration.
struct AppSections {
    static constexpr std::array<AppSection, 8> primary{
        AppSection::Dictation,  AppSection::Ideas,     AppSection::Tasks,    AppSection::Notetaker,
        AppSection::Screenshot, AppSection::Recording, AppSection::Requests, AppSection::Dictionary,
    };
    static constexpr std::array<AppSection, 1> footer{AppSection::Settings};
};

// Shown verbatim, without translation.
[[nodiscard]] QString title(AppSection section);
// The symbol name the sidebar draws.
[[nodiscard]] QString symbol(AppSection section);

}  // namespace corvane
