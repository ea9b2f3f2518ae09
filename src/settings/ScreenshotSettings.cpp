/*
 * Builds the screenshot page and keeps it in step with the capture controller. A click goes
 * straight to one of the controller's slots, and the controller's change signals lead back to one
 * update() that reads every shown value anew. The page keeps no copy of a setting, so what it
 * shows comes from the controller alone.
 */
#include "settings/ScreenshotSettings.h"

#include "capture/CaptureController.h"
#include "settings/SettingRow.h"
#include "settings/SettingsGroup.h"
#include "ui/CorvaneButton.h"
#include "ui/Switch.h"

#include <QDir>
#include <QFileInfo>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

ScreenshotSettings::ScreenshotSettings(CaptureController& capture, QWidget* parent)
    : QWidget(parent), m_capture(capture)
{
    const QString copyTitle = u"Copy to clipboard"_s;
    const QString downloadTitle = u"Download automatically"_s;
    m_copy = new Switch(false, copyTitle);
    m_download = new Switch(false, downloadTitle);
    m_chooseFolder =
        new CorvaneButton(u"Choose folder"_s, {CorvaneButtonStyle::Kind::Secondary, CorvaneButtonStyle::Size::Small});
    // clicked is not emitted by setChecked(), so update() can set the switches without calling the
    // controller's setters again.
    connect(m_copy, &QAbstractButton::clicked, &capture, &CaptureController::setCopiesToClipboard);
    connect(m_download, &QAbstractButton::clicked, &capture, &CaptureController::setSavesToFile);
    connect(m_chooseFolder, &QAbstractButton::clicked, &capture, &CaptureController::chooseFolder);
    m_downloadRow = new SettingRow(downloadTitle, QString(), {m_chooseFolder, m_download});

    auto* group = new SettingsGroup(
        u"After a screenshot"_s, std::nullopt,
        {new SettingRow(copyTitle, u"Paste it right away in any app."_s, {m_copy}), new RowDivider(),
         m_downloadRow});
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(group);

    connect(&capture, &CaptureController::copiesToClipboardChanged, this, &ScreenshotSettings::update);
    connect(&capture, &CaptureController::savesToFileChanged, this, &ScreenshotSettings::update);
    connect(&capture, &CaptureController::folderChanged, this, &ScreenshotSettings::update);
    // The switches were made off and the row without a detail; this first call fills in the
    // controller's present values, without waiting for a change.
    update();
}

QString ScreenshotSettings::folderName(const QString& path)
{
    // "/home/ana/Pictures" gives "Pictures". A path that ends in a slash has an empty file name
    // too, and is shown whole.
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? QDir::toNativeSeparators(path) : name;
}

void ScreenshotSettings::update()
{
    m_copy->setChecked(m_capture.copiesToClipboard());
    m_download->setChecked(m_capture.savesToFile());
    m_downloadRow->setDetail(u"Every screenshot is saved to your account. Turn this on to also save a copy to "_s
                             + folderName(m_capture.folder()) + u" on this computer."_s);
}

}  // namespace corvane
