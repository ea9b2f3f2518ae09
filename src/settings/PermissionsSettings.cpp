/*
 * Shows one row per permission and decides, for each, which of its prepared widgets are visible.
 * The page takes the flags from the settings state, works out for each row whether it is granted,
 * whether the desktop can open a pane for it and whether the device is absent, and passes the
 * three to the row's setState(). Rows hold no knowledge of where the answers come from; their
 * buttons call back into the page's two lambdas. Signals from the coordinator, the system-audio
 * session and the settings state all lead to the same update().
 */
#include "settings/PermissionsSettings.h"

#include "audio/SystemAudioSession.h"
#include "invocation/InvocationCoordinator.h"
#include "settings/SettingRow.h"
#include "settings/SettingsGroup.h"
#include "settings/SettingsState.h"
#include "ui/BasicViews.h"
#include "ui/CorvaneButton.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

const CorvaneButtonStyle smallSecondary{CorvaneButtonStyle::Kind::Secondary, CorvaneButtonStyle::Size::Small};

QWidget* grantedBadge()
{
    auto* badge = new QWidget();
    auto* line = new QHBoxLayout(badge);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    // The symbol at the body text's size (13).
    line->addWidget(new SymbolView(u"checkmark.circle.fill"_s, 13, QFont::Normal, Theme::Colors::textSecondary));
    line->addWidget(new ThemedLabel(u"Granted"_s, Theme::Fonts::body(), Theme::Colors::textSecondary));
    return badge;
}

}  // namespace

// The initialisers run in the order the members are declared, with m_fields first. That is why the
// reason's label reads m_fields.reason: the parameter has been moved from by then. m_row is
// missing from the list because it needs the other widgets, so the body sets it.
PermissionRow::PermissionRow(Fields fields, std::function<void()> open, std::function<void()> checkAgain,
                             QWidget* parent)
    : QWidget(parent),
      m_fields(std::move(fields)),
      m_granted(grantedBadge()),
      m_open(new CorvaneButton(u"Open Settings"_s, smallSecondary)),
      m_reason(new ThemedLabel(m_fields.reason, Theme::Fonts::caption(), Theme::Colors::textSecondary)),
      m_checkAgain(new CorvaneButton(u"Check again"_s, smallSecondary)),
      m_absent(new ThemedLabel(QString(), Theme::Fonts::body(), Theme::Colors::textSecondary))
{
    // The reason wraps rather than widen the row past a narrow window.
    m_reason->setWordWrap(true);
    m_reason->setMaximumWidth(reasonWidth);
    m_reason->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    connect(m_open, &QAbstractButton::clicked, this, std::move(open));
    connect(m_checkAgain, &QAbstractButton::clicked, this, std::move(checkAgain));
    // All five widgets are placed in the row once and stay there; setState() shows and hides them
    // instead of rebuilding the row.
    m_row = new SettingRow(m_fields.title, m_fields.detail, {m_absent, m_granted, m_open, m_reason, m_checkAgain});
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(m_row);
    // A defined state until the page's first update(): the reason and "Check again" are visible,
    // and nothing claims to be granted.
    setState(false, false);
}

// An absent text wins over everything but "Check again": with it, even a granted permission shows
// no badge. Without it, granted shows the badge alone, whatever canOpen says; not granted with a
// pane shows "Open Settings"; not granted without a pane shows the reason and "Check again".
void PermissionRow::setState(bool granted, bool canOpen, const std::optional<QString>& absent)
{
    m_absent->setText(absent.value_or(QString()));
    m_absent->setVisible(absent.has_value());
    m_granted->setVisible(granted && !absent);
    m_open->setVisible(!granted && canOpen && !absent);
    m_reason->setVisible(!granted && !canOpen && !absent);
    // One plugged in later is found by checking again.
    m_checkAgain->setVisible((!granted && !canOpen) || absent);
}

PermissionsSettings::PermissionsSettings(SettingsState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    const QString soundServer = u"The sound server isn't answering."_s;
    const QString needsX11 = u"Needs an X11 session."_s;
    const std::initializer_list<PermissionRow::Fields> table{
        {u"Microphone"_s, u"Hears you only while you hold the shortcut, take notes or record."_s, soundServer,
         Permissions::Pane::Microphone},
        {u"Camera"_s, u"Shows your camera bubble in recordings, only when you turn it on."_s,
         u"Corvane can't open the camera."_s, Permissions::Pane::Camera},
        {u"System audio"_s, u"Hears videos and meetings only while you're taking notes."_s, soundServer,
         Permissions::Pane::AudioCapture},
        {u"Screen recording"_s, u"Reads the window in front when you ask, and takes your screenshots and recordings."_s,
         needsX11, Permissions::Pane::ScreenRecording},
        {u"Accessibility"_s, u"Detects when you press your shortcuts. Nothing else."_s, needsX11,
         Permissions::Pane::Accessibility},
    };
    QList<QWidget*> rows;
    for (const PermissionRow::Fields& fields : table) {
        // Copied out because the lambda below outlives the constructor, while fields refers into
        // the local table.
        const Permissions::Pane pane = fields.pane;
        auto* row = new PermissionRow(
            fields,
            [this, pane] {
                // Looked up at the click rather than captured. Without a permissions object the
                // click does nothing.
                if (Permissions* permissions = m_state.environment().permissions)
                    permissions->open(pane);
            },
            [this] { m_state.refresh(); });
        if (!rows.isEmpty())
            rows.append(new RowDivider());
        // The list for the group mixes rows and dividers, nine widgets for five permissions, while
        // m_rows keeps just the rows so that update() can walk them.
        rows.append(row);
        m_rows.append(row);
    }
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(new SettingsGroup(u"System permissions"_s, std::nullopt, rows));

    InvocationCoordinator& coordinator = state.environment().coordinator;
    for (const auto flag : {&InvocationCoordinator::accessibilityGrantedChanged,
                            &InvocationCoordinator::microphoneGrantedChanged,
                            &InvocationCoordinator::screenRecordingGrantedChanged})
        connect(&coordinator, flag, this, &PermissionsSettings::update);
    // The session may be null. There is then nothing to follow, and update() counts system audio
    // as granted.
    if (SystemAudioSession* systemAudio = state.environment().systemAudio)
        connect(systemAudio, &SystemAudioSession::permissionChanged, this, &PermissionsSettings::update);
    // The camera has no signal of its own among these connections, so its row depends on this one.
    connect(&state, &SettingsState::stateChanged, this, &PermissionsSettings::update);
    update();
}

void PermissionsSettings::update()
{
    // Taken once before the loop, so that all rows are judged by the same set of flags.
    const PermissionFlags flags = m_state.permissionFlags();
    const Permissions* permissions = m_state.environment().permissions;
    for (PermissionRow* row : std::as_const(m_rows)) {
        const Permissions::Pane pane = row->fields().pane;
        bool granted = false;
        switch (pane) {
        case Permissions::Pane::Microphone: granted = flags.microphoneGranted; break;
        // Shown as it is even while recordings don't use the camera, whereas missingPermission()
        // ignores it then.
        case Permissions::Pane::Camera: granted = flags.cameraGranted; break;
        // Unknown counts as missing here, unlike for the navigation's badge.
        case Permissions::Pane::AudioCapture:
            // With a session, Unknown and Denied both give false, so the row offers a way to fix
            // it. Without a session the row shows as granted.
            granted = !m_state.environment().systemAudio || flags.systemAudio == SystemAudioPermission::Granted;
            break;
        case Permissions::Pane::ScreenRecording: granted = flags.screenRecordingGranted; break;
        case Permissions::Pane::Accessibility: granted = flags.accessibilityGranted; break;
        }
        std::optional<QString> absent;
        // Just the camera's row can be absent; the others always pass an empty optional.
        if (pane == Permissions::Pane::Camera && !m_state.cameraFound())
            absent = SettingsState::noCameraFound;
        // Without a permissions object canOpen is false, so a missing permission falls back to its
        // reason and "Check again".
        row->setState(granted, permissions && permissions->canOpen(pane), absent);
    }
}

}  // namespace corvane
