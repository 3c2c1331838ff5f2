// The server replies' JSON reader against nlohmann::json::parse: every input gives the same
// document, or the same error, from both.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "json_reader.h"

namespace {

template <typename Parse>
std::string Outcome(Parse parse)
{
    try {
        return parse().dump();
    } catch (const nlohmann::json::exception& e) {
        return std::string("error: ") + e.what();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const std::string expected = Outcome([&] { return nlohmann::json::parse(text, text + size); });
    const std::string read = Outcome([&] { return ReadJson(text, text + size); });
    fuzz::Require(read == expected, "the reader and nlohmann::json::parse disagree");
    return 0;
}
