// The program's name, version and vendor texts, shared by the start-up, the main window
// and the about box.
#pragma once

namespace appinfo {

inline constexpr const char* kAppName = "Varkelon Device Manager";
inline constexpr const char* kVersion = "3.2";
inline constexpr const char* kVendorWebSite = "https://www.varkelon.example/";
inline constexpr const char* kRights = "(c) Varkelon Systems";
inline constexpr const char* kDeveloper = "Varkelon Systems";

}  // namespace appinfo
