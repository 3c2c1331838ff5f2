/*
 * Opens a plugin library from the toolkit's plugins directory and looks up one entry symbol in it.
 */
#include "plugins.h"

#include <dlfcn.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

void* LoadPluginEntry(const char* file, const char* symbol, std::string& failure) {
    const wxString path =
        wxStandardPaths::Get().GetPluginsDir() + wxFileName::GetPathSeparator() + file;
    void* plugin = dlopen(path.fn_str(), RTLD_NOW | RTLD_LOCAL);
    void* entry = plugin != nullptr ? dlsym(plugin, symbol) : nullptr;
    if (entry == nullptr) {
        const char* reason = dlerror();
        // dlerror gives null when dlsym found the symbol but its value is null, so a message of
        // its own is built for that case.
        failure = reason != nullptr ? reason : std::string("the plugin has no ") + symbol;
    }
    return entry;
}
