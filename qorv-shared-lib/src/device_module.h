// The device module in use, as the program sees it: loading the module the settings name (or
// the default one), a test load that changes nothing, whether the module is the maker's and
// which file it came from, and its release at the end. Every device call still goes through
// the process-wide state of qorv.h; this is the one way to load it, ask about it and release
// it.
//
//   if (DeviceModule::Load(config.pkcs11_lib) != DeviceModule::LoadOutcome::Loaded) ...
//   if (DeviceModule::IsMakers()) ... the vendor entry points may be called ...
#pragma once

#include <memory>
#include <string>

class CryptokiBracket;

namespace DeviceModule {

// How a load went.
enum class LoadOutcome {
    Loaded,              // loaded and usable
    NotLoadable,         // the file does not load, or it gives no Cryptoki function list
    Unusable,            // not Cryptoki 2.x, its initialisation or information failed, or it
                         // is a maker's module older than 1.6
    VendorEntryMissing,  // a maker's module without all fifteen vendor entry points
};

// Loads the module at `path` (UTF-8, taken as it is), or, when `path` is empty, the default
// module (QORV_LIBRARY when set and not empty, else the default location, then the program's
// resources directory), and makes it the module in use. A failed load leaves the module in
// use as it was. The module that a load replaces stays loaded: a worker may still be inside
// it. With `keepInitialised`, a successful load leaves the module initialised, held by the
// bracket put there, for a first use that follows at once.
LoadOutcome Load(const std::string& path,
                 std::unique_ptr<CryptokiBracket>* keepInitialised = nullptr);

// Whether the module at `path` (UTF-8) loads and would be usable; nothing of the module in
// use changes, and the file is unloaded again at once.
LoadOutcome TryLoad(const std::string& path);

// A module is in use.
bool Loaded();
// The module in use is the maker's, with its vendor entry points.
bool IsMakers();
// An operation of the program holds the module initialised right now (its sessions would end
// if something else finalised it).
bool InUse();
// The file the module in use was loaded from; empty when none is, or the loader cannot tell.
std::string FilePath();

// Releases the module in use, for the program's end (no C_Finalize is called): afterwards
// none is in use.
void Unload();

}  // namespace DeviceModule
