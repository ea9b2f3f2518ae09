/*
 * Adds a button to the Recording placeholder page that toggles the recorder and relabels itself as
 * the recorder's state changes. The lambdas hold the controller by reference, so it has to outlive
 * the page.
 */
#include "app/RecordingSectionAction.h"

#include "app/AppSection.h"
#include "app/RootView.h"
#include "recording/RecordingController.h"
#include "ui/ListPage.h"

#include <QBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

QWidget* recordingSectionPage(RecordingController& recording, QWidget* parent)
{
    QWidget* page = placeholderPage(AppSection::Recording, parent);
    auto* action = new PrimaryAction(u"New recording"_s, u"record.circle"_s, false, [&recording] { recording.toggle(); },
                                     page);
    action->setObjectName(u"recordingAction"_s);
    const auto follow = [action, &recording] {
        const bool running = recording.state().isRunning();
        action->setText(running ? u"Stop recording"_s : u"New recording"_s);
        action->setStops(running);
    };
    // With the button as context, the connection ends when the button is destroyed, so follow
    // cannot run on a dangling pointer.
    QObject::connect(&recording, &RecordingController::stateChanged, action, follow);
    // The signal reports later changes; this call covers a recording already running when the page
    // is made.
    follow();
    if (auto* layout = qobject_cast<QBoxLayout*>(page->layout())) {
        auto* row = new QHBoxLayout;
        row->addWidget(action);
        row->addStretch();
        layout->insertLayout(1, row);
    }
    return page;
}

}  // namespace corvane
