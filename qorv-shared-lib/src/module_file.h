// Where a loaded device module came from, for the components that load it once more by
// name (libp11's engine): the same file, so that one copy of the module serves both.
#pragma once

#include <string>
#include <wx/dynlib.h>

// The file the module of `handle` was loaded from, as the dynamic loader records it; empty
// for a null handle or when the loader cannot tell.
std::string ModuleFilePath(wxDllType handle);
