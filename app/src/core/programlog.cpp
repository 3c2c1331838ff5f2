/*
 * Finds the running application object and checks whether it implements the log target interface.
 */
#include "programlog.h"

#include <wx/app.h>

#include "logtarget.h"

varkel::ILogTarget* ProgramLog() {
    return dynamic_cast<varkel::ILogTarget*>(wxAppConsole::GetInstance());
}
