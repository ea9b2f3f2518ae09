/*
 * Builds a toast from its text, optional button and countdown, and gives it a fresh identifier.
 */
#include "invocation/PillToast.h"

#include "foundation/Json.h"

namespace corvane {

PillToast::PillToast(QString message, std::optional<QString> actionTitle, std::optional<double> countdown)
    : message(std::move(message)), actionTitle(std::move(actionTitle)), countdown(countdown), id(json::newIdentifier())
{
}

}  // namespace corvane
