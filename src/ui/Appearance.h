#pragma once

class QWidget;
class QEvent;

namespace corvane {

enum class Appearance { Light, Dark };

// Light or dark per window, inherited by child widgets: the nearest ancestor (or the widget itself)
// that was given an appearance decides. Without one, the system default comes from the application
// palette's window colour, since Qt 6.4 has no colour-scheme hint.
[[nodiscard]] Appearance appearanceOf(const QWidget* widget);

// Sets the widget's appearance and tells it and every descendant, so the ones that hold
// colours in their palette (text fields, labels) refresh them.
void setAppearance(QWidget* widget, Appearance appearance);

// An appearance name that is neither "dark" nor "light" resolves to light.
void setAppearanceName(QWidget* widget, const char* name);

[[nodiscard]] Appearance systemAppearance();

// The event sent to a widget and its descendants when their resolved appearance may have changed.
[[nodiscard]] int appearanceChangeEventType();
[[nodiscard]] bool isAppearanceChange(const QEvent* event);

}  // namespace corvane
