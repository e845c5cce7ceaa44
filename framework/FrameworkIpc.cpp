// The framework's IPC globals. Kept apart from the plain globals so that
// only programs that run servlets (and so reference these) create them.
#include "FrameworkGlobals.h"

SharedBool pollerState(false);
QSemaphore tidFile(1);
