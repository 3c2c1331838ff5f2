// The manager's settings file: each input is the file's content, read and written back as
// every start does. Checks that a file that does not parse is never lost.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "managersettingsfile.h"

namespace {

// Whether the program's JSON library reads the text as one JSON value, as the settings
// file is read (text after the value does not count).
bool Parses(const std::string& text)
{
    std::istringstream in(text);
    nlohmann::json document;
    try {
        in >> document;
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

bool OnlyBlanks(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Whether some file in the directory holds exactly these bytes.
bool Kept(const std::string& directory, const std::string& bytes)
{
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.is_regular_file() && fuzz::ReadFile(entry.path().string()) == bytes)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietToolkit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::ScratchDirectory directory("settings");
    directory.Clear();
    const std::string content(reinterpret_cast<const char*>(data), size);
    ManagerConfig config;
    config.path = directory.File("qorv_manager.json");
    fuzz::WriteFile(config.path, content);

    config.LoadConfig();
    config.IsUpdateCheckDue();
    config.SaveConfig();

    if (!OnlyBlanks(content) && !Parses(content))
        fuzz::Require(Kept(directory.path(), content),
                      "a settings file that does not parse is lost when the settings are saved");
    return 0;
}
