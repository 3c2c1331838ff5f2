/*
 * Asks the dynamic loader, through dlinfo's link map, for the file a handle was loaded from.
 */
#include "module_file.h"

#include <dlfcn.h>
#include <link.h>

std::string ModuleFilePath(wxDllType handle) {
    struct link_map* map = nullptr;
    if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
        map->l_name == nullptr)
        return std::string();
    return map->l_name;
}
