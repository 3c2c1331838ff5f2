// The object browser filling its tree for a token of 1,000 objects, against a bare loop of
// the same PKCS#11 calls over the same token (C_Initialize, session and login, one search a
// class, the ID and label of each object and the key type of each key, C_Finalize), both
// in this process in the same run, in pairs, each browser a fresh one.
// Target: at most 1.3 times the bare loop.
// Needs an X display (run under xvfb-run); compare in a Release build.
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include "appinfo.h"
#include "cryptoutils.h"
#include "objectbrowserdlg.h"
#include "paired_ratio.h"
#include "qorv.h"
#include "sim_device.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kSerial = "QV00000000000001";
const std::string kPin = "userpass1";
constexpr int kObjectsPerClass = 250;
constexpr double kTarget = 1.3;

CK_UTF8CHAR* Pin() {
    return reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(kPin.data()));
}

void Check(CK_RV rv, const char* what) {
    if (rv != CKR_OK)
        throw std::runtime_error(std::string(what) + " failed");
}

// 250 objects of each class, as token objects with IDs and labels.
void FillToken(CK_FUNCTION_LIST* p11, CK_SLOT_ID slot) {
    Check(p11->C_Initialize(nullptr), "C_Initialize");
    CK_SESSION_HANDLE s = 0;
    Check(p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s),
          "C_OpenSession");
    Check(p11->C_Login(s, CKU_USER, Pin(), kPin.size()), "C_Login");
    CK_BBOOL yes = CK_TRUE;
    CK_KEY_TYPE rsa = CKK_RSA, generic = CKK_GENERIC_SECRET;
    CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    unsigned char number[] = {0xc5, 0x01, 0x00, 0x01};
    unsigned char value[20] = {0x5a};
    char subject[] = "subject";
    for (CK_OBJECT_CLASS cls : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY, CKO_CERTIFICATE,
                                CKO_SECRET_KEY}) {
        for (int i = 0; i < kObjectsPerClass; ++i) {
            std::string id = "id" + std::to_string(i), label = "object " + std::to_string(i);
            std::vector<CK_ATTRIBUTE> t = {
                {CKA_CLASS, &cls, sizeof cls},
                {CKA_TOKEN, &yes, 1},
                {CKA_ID, id.data(), id.size()},
                {CKA_LABEL, label.data(), label.size()},
            };
            if (cls == CKO_CERTIFICATE) {
                t.push_back({CKA_CERTIFICATE_TYPE, &x509, sizeof x509});
                t.push_back({CKA_SUBJECT, subject, sizeof subject - 1});
                t.push_back({CKA_VALUE, value, sizeof value});
            } else if (cls == CKO_SECRET_KEY) {
                t.push_back({CKA_KEY_TYPE, &generic, sizeof generic});
                t.push_back({CKA_VALUE, value, sizeof value});
            } else {
                t.push_back({CKA_KEY_TYPE, &rsa, sizeof rsa});
                t.push_back({CKA_MODULUS, number, sizeof number});
                t.push_back({CKA_PUBLIC_EXPONENT, number + 1, 3});
                if (cls == CKO_PRIVATE_KEY)
                    t.push_back({CKA_PRIVATE_EXPONENT, number, sizeof number});
            }
            CK_OBJECT_HANDLE object = 0;
            Check(p11->C_CreateObject(s, t.data(), t.size(), &object), "C_CreateObject");
        }
    }
    p11->C_Finalize(nullptr);
}

// Two-pass read of `n` attributes of one object, as the browser's service reads them.
void ReadAttributes(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE object,
                    CK_ATTRIBUTE* attributes, size_t n, std::vector<unsigned char>* values) {
    for (size_t i = 0; i < n; ++i) {
        attributes[i].pValue = nullptr;
        attributes[i].ulValueLen = 0;
    }
    if (p11->C_GetAttributeValue(s, object, attributes, n) != CKR_OK)
        return;
    for (size_t i = 0; i < n; ++i) {
        values[i].resize(attributes[i].ulValueLen);
        attributes[i].pValue = values[i].data();
    }
    p11->C_GetAttributeValue(s, object, attributes, n);
}

// The same PKCS#11 work as the browser's listing, with nothing around it. Returns the
// number of objects read.
size_t BareListing(CK_FUNCTION_LIST* p11, CK_SLOT_ID slot) {
    size_t read = 0;
    p11->C_Initialize(nullptr);
    CK_SESSION_HANDLE s = 0;
    p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s);
    p11->C_Login(s, CKU_USER, Pin(), kPin.size());
    for (CK_OBJECT_CLASS cls : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY, CKO_CERTIFICATE,
                                CKO_SECRET_KEY}) {
        CK_ATTRIBUTE search{CKA_CLASS, &cls, sizeof cls};
        p11->C_FindObjectsInit(s, &search, 1);
        std::vector<CK_OBJECT_HANDLE> handles(256);
        CK_ULONG found = 0;
        p11->C_FindObjects(s, handles.data(), handles.size(), &found);
        p11->C_FindObjectsFinal(s);
        for (CK_ULONG i = 0; i < found; ++i) {
            CK_ATTRIBUTE identity[] = {{CKA_ID, nullptr, 0}, {CKA_LABEL, nullptr, 0}};
            std::vector<unsigned char> values[2];
            ReadAttributes(p11, s, handles[i], identity, 2, values);
            if (cls != CKO_CERTIFICATE) {
                CK_ATTRIBUTE type{CKA_KEY_TYPE, nullptr, 0};
                std::vector<unsigned char> keyType;
                ReadAttributes(p11, s, handles[i], &type, 1, &keyType);
            }
            ++read;
        }
    }
    p11->C_CloseSession(s);
    p11->C_Finalize(nullptr);
    return read;
}

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds of a fresh browser filling its tree; its making and closing are not timed.
double BrowserListing(CryptoUtils& crypto, const std::string& pin, CK_SLOT_ID slot) {
    auto* dialog = new CObjectBrowserDlg(nullptr, 10000, "Object browser");
    dialog->m_cryptoUtils = &crypto;
    dialog->m_userPin = &pin;
    std::string error;
    const Clock::time_point start = Clock::now();
    const CK_RV rv = dialog->ReadAllObjects(slot, error);
    const double seconds = Seconds(start);
    const int listed = dialog->m_treeCtrl->GetChildCount(dialog->m_certificatesItem);
    dialog->Destroy();
    wxTheApp->ProcessIdle();
    if (rv != CKR_OK || listed != kObjectsPerClass)
        throw std::runtime_error("the browser's listing failed: " + error);
    return seconds;
}

double TimedBareListing(CK_SLOT_ID slot) {
    const Clock::time_point start = Clock::now();
    const size_t read = BareListing(g_pFunctionList, slot);
    const double seconds = Seconds(start);
    if (read != 4 * kObjectsPerClass)
        throw std::runtime_error("the bare listing read " + std::to_string(read) + " objects");
    return seconds;
}

bool ObjectBrowserListing() {
    qorvtest::SimDevice sim;  // a fresh token
    const CK_SLOT_ID slot = sim.slotOf(kSerial);
    FillToken(g_pFunctionList, slot);
    CryptoUtils crypto;
    const std::string pin = kPin;
    const bench::RatioResult r = bench::MeasureRatio([&] { return BrowserListing(crypto, pin, slot); },
                                                     [&] { return TimedBareListing(slot); }, kTarget);
    return bench::ReportRatio("Object browser filling its tree for 1,000 objects", "object browser",
                              "bare PKCS#11 listing", r);
}

}  // namespace

int main(int argc, char** argv) {
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot initialise the toolkit (run under xvfb-run)\n");
        return 1;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);  // never a message box
    wxTheApp->SetAppName(appinfo::kAppName);
    wxStandardPaths::Get().SetInstallPrefix(QORV_BUILD_DIR);
    wxImage::AddHandler(new wxPNGHandler);
    const int status = bench::RunBenchmark([](bench::Verdicts& verdicts) { verdicts.Add(ObjectBrowserListing()); });
    wxEntryCleanup();
    return status;
}
