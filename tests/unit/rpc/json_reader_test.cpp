// The server replies' JSON reader gives what nlohmann::json::parse gives: the same document,
// or the same error, whichever way it reads the text.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "json_reader.h"

namespace {

using nlohmann::json;

// What nlohmann makes of `text`: the document written out, or the error's text.
std::string Expected(const std::string& text)
{
    try {
        return json::parse(text).dump();
    } catch (const json::exception& e) {
        return std::string("error: ") + e.what();
    }
}

std::string Read(const std::string& text)
{
    try {
        return ReadJson(text.data(), text.data() + text.size()).dump();
    } catch (const json::exception& e) {
        return std::string("error: ") + e.what();
    }
}

class JsonReader : public testing::TestWithParam<std::string> {};

TEST_P(JsonReader, ReadsAsNlohmannDoes)
{
    EXPECT_EQ(Read(GetParam()), Expected(GetParam()));
}

std::string Nested(int depth)
{
    return std::string(depth, '[') + "1" + std::string(depth, ']');
}

// A case's name: its place in its group.
std::string CaseName(const testing::TestParamInfo<std::string>& info)
{
    return "Case" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(
    Plain, JsonReader,
    testing::Values(
        R"({"commands":{"deviceCmds":["AQAA","EgAEAAECAwQ="],"message":"Writing 10%","serialNumber":"QV01"},"session":"s1-ab"})",
        R"( { "a" : [ 1 , -2 , 0 , -0 , 123456789012345678 , -123456789012345678 ] , "b" : true , "c" : false , "d" : null } )",
        "{\"a\":1,\"a\":2}", "[]", "{}", "[[]]", "\"\"", "0", "-7", "true", "null", "\t\r\n[1]\n",
        "{\"k\":\"~\x7f\"}", Nested(64), Nested(65), Nested(1000)),
    CaseName);

// Documents that go the long way.
INSTANTIATE_TEST_SUITE_P(
    LongWay, JsonReader,
    testing::Values(
        R"(["a\"b","\\","\/","\u00e9","\ud83d\ude00"])", "[\"Gr\xc3\xbc\xc3\x9f" "e\"]", "[1.5,-0.0,1e3,2E-2]",
        "[1234567890123456789]", "[18446744073709551615]", "[18446744073709551616]", "[-9223372036854775808]",
        "[-9223372036854775809]", "{\"\xc3\xa9\":1}"),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    NotJson, JsonReader,
    testing::Values(
        "", " ", "[1,]", "{\"a\":1,}", "[01]", "[1.]", "[.5]", "[-]", "[+1]", "[1e400]", "tru", "nul", "truex",
        "[1 2]", "{\"a\" 1}", "{a:1}", "[\"open", "[\"a\x01\"]", "[\"\xff\"]", "[\"\\x\"]", "[\"\\ud800\"]",
        "[1]]", "[1] [2]", "{\"a\":1}x", std::string("[\"a\0b\"]", 7), "[1", "{", "]", Nested(70).substr(1)),
    CaseName);

}  // namespace
