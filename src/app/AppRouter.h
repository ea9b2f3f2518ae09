#pragma once

#include "app/AppSection.h"

#include <QObject>

namespace corvane {

// The section the main window shows, one for the process. Main thread only.
class AppRouter final : public QObject {
    Q_OBJECT

public:
    explicit AppRouter(QObject* parent = nullptr) : QObject(parent) {}

    [[nodiscard]] AppSection section() const { return m_section; }
    void setSection(AppSection section);

Q_SIGNALS:
    void sectionChanged(corvane::AppSection section);

private:
    AppSection m_section = AppSection::Dictation;
};

}  // namespace corvane
