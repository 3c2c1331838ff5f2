// An in-process stand-in for the device module: records the calls and templates it gets and
// answers as a test sets it up. Installing one makes it the module in use (g_pFunctionList).
#pragma once

#include <p11-kit/pkcs11.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace fake {

using Bytes = std::vector<unsigned char>;
using Template = std::map<CK_ATTRIBUTE_TYPE, Bytes>;

struct State {
    std::mutex lock;
    std::vector<std::string> calls;          // function names without "C_", in call order
    std::map<std::string, CK_RV> results;    // forced results by function name
    std::map<std::string, std::vector<CK_RV>> next;  // results of the next calls, in order
    std::vector<Template> templates;         // templates of GenerateKey(Pair), CreateObject
    std::vector<Template> searches;          // templates of FindObjectsInit
    std::map<CK_ATTRIBUTE_TYPE, Bytes> attributes;  // what GetAttributeValue reports (any object)
    std::map<CK_ATTRIBUTE_TYPE, CK_ULONG> lengths;  // reported sizes other than the value's
    std::vector<CK_OBJECT_HANDLE> found;     // what FindObjects reports
    // What FindObjects reports for a search of one class, in place of `found`.
    std::map<CK_OBJECT_CLASS, std::vector<CK_OBJECT_HANDLE>> foundByClass;
    Bytes signInput;                         // data given to Sign and SignUpdate
    std::function<Bytes(const Bytes&)> sign; // Sign and SignFinal output for the input
    std::vector<CK_SESSION_HANDLE> closedSessions;
    CK_SESSION_HANDLE nextSession = 1;
    bool initialised = false;
};

class Module {
public:
    Module();   // installs the fake as the module in use
    ~Module();  // puts the previous function list back
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    State& state() { return m_state; }
    int count(const std::string& function);  // how often it was called
    // Typed value of a CK_ULONG attribute in a recorded template.
    static CK_ULONG ulong(const Template& t, CK_ATTRIBUTE_TYPE type);

private:
    State m_state;
    CK_FUNCTION_LIST m_list;
    CK_FUNCTION_LIST* m_previous;
};

}  // namespace fake
