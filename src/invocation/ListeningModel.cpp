/*
 * Holds the pill's state and tells its observers about changes. Most setters go through assign(),
 * which stays silent when the value is the same. The three action setters replace an empty
 * function with one that does nothing, then always signal. reset() uses the ordinary setters, so
 * observers hear of it in the same way.
 */
#include "invocation/ListeningModel.h"

#include <algorithm>
#include <cmath>

namespace corvane {
namespace {

// Stores the value before signalling, so a slot that reads the model back sees the new one.
template <typename T, typename Signal>
void assign(ListeningModel* model, T& member, T value, Signal changed)
{
    if (member == value)
        return;
    member = std::move(value);
    Q_EMIT (model->*changed)();
}

ListeningModel::Action orNothing(ListeningModel::Action action)
{
    if (!action)
        return [] {};  // a button press must never call an empty function
    return action;
}

}  // namespace

ListeningModel::ListeningModel(QObject* parent)
    : QObject(parent), m_onCancel(orNothing({})), m_onConfirm(orNothing({})), m_onToastAction(orNothing({}))
{
}

void ListeningModel::setState(PillState state) { assign(this, m_state, state, &ListeningModel::stateChanged); }

void ListeningModel::setMicActive(bool active)
{
    assign(this, m_micActive, active, &ListeningModel::micActiveChanged);
}

void ListeningModel::setLevel(float level)
{
    // The waveform's bar heights come from this; a NaN or an overdriven report must not break them.
    const float bounded = std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f);
    // Compares the bounded value: 1.2 followed by 1.4 is 1.0 both times and signals once. A stored
    // NaN would never equal itself and would signal on every call.
    assign(this, m_level, bounded, &ListeningModel::levelChanged);
}

void ListeningModel::setToast(std::optional<PillToast> toast)
{
    assign(this, m_toast, std::move(toast), &ListeningModel::toastChanged);
}

void ListeningModel::setStartedAt(std::optional<QDateTime> startedAt)
{
    assign(this, m_startedAt, std::move(startedAt), &ListeningModel::startedAtChanged);
}

void ListeningModel::setOnCancel(Action action)
{
    // Passing an empty function clears the action, and onCancel() stays callable.
    m_onCancel = orNothing(std::move(action));
    Q_EMIT onCancelChanged();
}

void ListeningModel::setOnConfirm(Action action)
{
    m_onConfirm = orNothing(std::move(action));
    Q_EMIT onConfirmChanged();
}

void ListeningModel::setOnToastAction(Action action)
{
    m_onToastAction = orNothing(std::move(action));
    Q_EMIT onToastActionChanged();
}

void ListeningModel::setDragging(bool dragging)
{
    assign(this, m_isDragging, dragging, &ListeningModel::isDraggingChanged);
}

void ListeningModel::setToastBelow(bool below)
{
    assign(this, m_toastBelow, below, &ListeningModel::toastBelowChanged);
}

void ListeningModel::setRoom(PillRoom room) { assign(this, m_room, room, &ListeningModel::roomChanged); }

void ListeningModel::reset()
{
    // A level already at 0 or a flag already false sends no signal, so a second reset() is silent.
    setLevel(0.0f);
    setMicActive(false);
}

}  // namespace corvane
