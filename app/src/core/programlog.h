// The program's log target, for the services that the windows, the jobs and the rules below
// them use.
#pragma once

namespace varkel {
class ILogTarget;
}

// The running application, which writes what the services log to the run's log file (from
// any thread); null when the application is not such a target.
varkel::ILogTarget* ProgramLog();
