#pragma once

namespace corvane {

// What the listening pill shows. Equal by case, and for listening also by its hands-free flag.
class PillState {
public:
    enum class Kind {
        Idle,        // no capsule: only the current toast, if any
        Listening,   // the microphone is open
        Processing,  // recording is over, the result is on its way
    };

    constexpr PillState() = default;
    [[nodiscard]] static constexpr PillState idle() { return PillState(Kind::Idle, false); }
    [[nodiscard]] static constexpr PillState listening(bool handsFree) { return PillState(Kind::Listening, handsFree); }
    [[nodiscard]] static constexpr PillState processing() { return PillState(Kind::Processing, false); }

    [[nodiscard]] constexpr Kind kind() const { return m_kind; }
    [[nodiscard]] constexpr bool isListening() const { return m_kind == Kind::Listening; }
    // Hands-free listening adds the Cancel and Done buttons; false for every other case.
    [[nodiscard]] constexpr bool isHandsFree() const { return m_handsFree; }

    friend constexpr bool operator==(const PillState&, const PillState&) = default;

private:
    constexpr PillState(Kind kind, bool handsFree) : m_kind(kind), m_handsFree(handsFree) {}

    Kind m_kind = Kind::Idle;
    bool m_handsFree = false;  // only ever true while listening, so the defaulted comparison holds
};

}  // namespace corvane
