#pragma once

// Pressing a running program's controls as assistive technology does: over the accessibility bus, by
// role and accessible name. The program runs with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1; the test calls
// atspi_init() before the first look and atspi_exit() after the last.

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>
#include <utility>
#include <vector>

#include <sys/types.h>

#include <atspi/atspi.h>

namespace corvane::test::accessible {

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Object = std::unique_ptr<AtspiAccessible, Unref>;

inline QString nameOf(AtspiAccessible* object)
{
    gchar* name = atspi_accessible_get_name(object, nullptr);
    const QString text = name ? QString::fromUtf8(name) : QString();
    g_free(name);
    return text;
}

inline bool isShowing(AtspiAccessible* object)
{
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    if (states)
        g_object_unref(states);
    return showing;
}

// Every showing object below root with this role and name, depth first.
inline void findAll(AtspiAccessible* root, AtspiRole role, const QString& name, std::vector<Object>& found)
{
    const int count = atspi_accessible_get_child_count(root, nullptr);
    for (int i = 0; i < count; ++i) {
        Object child(atspi_accessible_get_child_at_index(root, i, nullptr));
        if (!child)
            continue;
        findAll(child.get(), role, name, found);
        if (atspi_accessible_get_role(child.get(), nullptr) == role && nameOf(child.get()) == name &&
            isShowing(child.get()))
            found.push_back(std::move(child));
    }
}

inline Object find(AtspiAccessible* root, AtspiRole role, const QString& name)
{
    std::vector<Object> found;
    findAll(root, role, name, found);
    return found.empty() ? Object() : std::move(found.front());
}

// Where the object is on the screen; empty when it says nothing.
inline QRect extentsOf(AtspiAccessible* object)
{
    AtspiComponent* component = atspi_accessible_get_component_iface(object);
    if (!component)
        return {};
    AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr);
    g_object_unref(component);
    if (!rect)
        return {};
    const QRect extents(rect->x, rect->y, rect->width, rect->height);
    g_free(rect);
    return extents;
}

inline QString pathOf(AtspiAccessible* object)
{
    return QString::fromUtf8(ATSPI_OBJECT(object)->path);
}

// The applications on the bus whose process runs `program`, with their process ids.
inline std::vector<std::pair<Object, pid_t>> applicationsOf(const QString& program)
{
    std::vector<std::pair<Object, pid_t>> found;
    Object desktop(atspi_get_desktop(0));
    const int count = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int i = 0; i < count; ++i) {
        Object application(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (!application)
            continue;
        const auto pid = pid_t(atspi_accessible_get_process_id(application.get(), nullptr));
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() !=
            QFileInfo(program).canonicalFilePath())
            continue;
        // Each look goes to the program itself, not to what the bus remembers of it.
        atspi_accessible_set_cache_mask(application.get(), ATSPI_CACHE_NONE);
        found.emplace_back(std::move(application), pid);
    }
    return found;
}

inline bool pressAction(AtspiAccessible* target)
{
    AtspiAction* action = atspi_accessible_get_action_iface(target);
    if (!action)
        return false;
    const int actions = atspi_action_get_n_actions(action, nullptr);
    bool pressed = false;
    for (int i = 0; i < actions && !pressed; ++i) {
        gchar* actionName = atspi_action_get_action_name(action, i, nullptr);
        const QString label = actionName ? QString::fromUtf8(actionName) : QString();
        g_free(actionName);
        if (label.compare(QStringLiteral("press"), Qt::CaseInsensitive) == 0 ||
            label.compare(QStringLiteral("click"), Qt::CaseInsensitive) == 0)
            pressed = atspi_action_do_action(action, i, nullptr);
    }
    g_object_unref(action);
    return pressed;
}

// The names of every showing button of the process, for a failure's message.
inline QStringList buttonNames(const QString& program, pid_t pid)
{
    QStringList names;
    const auto collect = [&names](const auto& self, AtspiAccessible* root) -> void {
        const int count = atspi_accessible_get_child_count(root, nullptr);
        for (int i = 0; i < count; ++i) {
            Object child(atspi_accessible_get_child_at_index(root, i, nullptr));
            if (!child)
                continue;
            self(self, child.get());
            if (atspi_accessible_get_role(child.get(), nullptr) == ATSPI_ROLE_PUSH_BUTTON && isShowing(child.get()))
                names.append(nameOf(child.get()));
        }
    };
    for (const auto& [application, applicationPid] : applicationsOf(program)) {
        if (applicationPid == pid)
            collect(collect, application.get());
    }
    return names;
}

// Whether the process of `program` shows a button of this name within the time.
inline bool showsButton(const QString& program, pid_t pid, const QString& name, int milliseconds = 30000)
{
    for (QDeadlineTimer deadline(milliseconds); !deadline.hasExpired(); QThread::msleep(100)) {
        for (const auto& [application, applicationPid] : applicationsOf(program)) {
            if (applicationPid == pid && find(application.get(), ATSPI_ROLE_PUSH_BUTTON, name))
                return true;
        }
    }
    return false;
}

// Waits until the process of `program` shows a button of this name other than those at `seen`, then
// presses it; the path of the pressed one, or empty.
inline QString press(const QString& program, pid_t pid, const QString& name, const QStringList& seen = {})
{
    for (QDeadlineTimer deadline(30000); !deadline.hasExpired(); QThread::msleep(100)) {
        for (const auto& [application, applicationPid] : applicationsOf(program)) {
            if (applicationPid != pid)
                continue;
            std::vector<Object> buttons;
            findAll(application.get(), ATSPI_ROLE_PUSH_BUTTON, name, buttons);
            for (const Object& button : buttons) {
                const QString path = pathOf(button.get());
                if (!seen.contains(path))
                    return pressAction(button.get()) ? path : QString();
            }
        }
    }
    return {};
}

}  // namespace corvane::test::accessible
