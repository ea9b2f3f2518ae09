#pragma once

#include <QString>
#include <QWidget>

namespace corvane {

class CaptureController;
class CorvaneButton;
class SettingRow;
class Switch;

// The screenshot page: what happens after a screenshot, as the screenshot controller holds it. Every
// control shows a property of the controller and changes it through the controller's setter, so a
// change made elsewhere shows at once.
class ScreenshotSettings final : public QWidget {
    Q_OBJECT

public:
    explicit ScreenshotSettings(CaptureController& capture, QWidget* parent = nullptr);

    [[nodiscard]] Switch* copySwitch() const { return m_copy; }
    [[nodiscard]] Switch* downloadSwitch() const { return m_download; }
    [[nodiscard]] CorvaneButton* chooseFolderButton() const { return m_chooseFolder; }
    [[nodiscard]] SettingRow* downloadRow() const { return m_downloadRow; }

    // How a download row names its folder: the last path component, or the whole path for the root,
    // which has none.
    [[nodiscard]] static QString folderName(const QString& path);

private:
    void update();

    CaptureController& m_capture;
    Switch* m_copy;
    Switch* m_download;
    CorvaneButton* m_chooseFolder;
    SettingRow* m_downloadRow;
};

}  // namespace corvane
