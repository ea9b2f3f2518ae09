#include "platform/Permissions.h"

// The interface has no code of its own; PulsePermissions answers on Linux.
