#pragma once

#include <QWidget>

namespace corvane {

// The one calm line that says summaries and answers need a language-model service, shown while the
// gateway says none is set up (LanguageModelStatus) and hidden otherwise. Pages put it where a
// summary would be offered, in place of a failure per note or recording.
class LanguageModelNote final : public QWidget {
    Q_OBJECT

public:
    explicit LanguageModelNote(QWidget* parent = nullptr);

private:
    void follow();
};

}  // namespace corvane
