// What the user waits for when the object browser opens on a token of 100, 1,000 and 5,000
// objects: the browser listing the token, shown and drawn. Against a bare loop of the same
// PKCS#11 calls over the same token (C_Initialize, session and login, one search a class
// taking 256 handles at a time, the ID and label of each object and the key type of each
// key, C_Finalize). Both in this process in the same run, in pairs; each browser a fresh
// one, made and closed outside the timing; each size a fresh token.
// Target: at most 1.3 times the bare loop at each size.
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
constexpr int kClasses = 4;
// The objects on the token (a quarter of each class), and the pairs that keep the interval
// narrow at each size.
constexpr struct {
    int objects;
    size_t pairs;
} kSizes[] = {{100, 200}, {1000, 100}, {5000, 60}};
constexpr CK_ULONG kBatch = 256;  // handles a search takes at a time
constexpr double kTarget = 1.3;

CK_UTF8CHAR* Pin() {
    return reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(kPin.data()));
}

void Check(CK_RV rv, const char* what) {
    if (rv != CKR_OK)
        throw std::runtime_error(std::string(what) + " failed");
}

// `perClass` objects of each class, as token objects with IDs and labels.
void FillToken(CK_FUNCTION_LIST* p11, CK_SLOT_ID slot, int perClass) {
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
        for (int i = 0; i < perClass; ++i) {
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
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;  // as the program's brackets ask
    p11->C_Initialize(&args);
    CK_SESSION_HANDLE s = 0;
    p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s);
    p11->C_Login(s, CKU_USER, Pin(), kPin.size());
    for (CK_OBJECT_CLASS cls : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY, CKO_CERTIFICATE,
                                CKO_SECRET_KEY}) {
        CK_ATTRIBUTE search{CKA_CLASS, &cls, sizeof cls};
        p11->C_FindObjectsInit(s, &search, 1);
        std::vector<CK_OBJECT_HANDLE> handles;
        for (CK_ULONG found = kBatch; found == kBatch;) {
            const size_t start = handles.size();
            handles.resize(start + kBatch);
            found = 0;
            p11->C_FindObjects(s, handles.data() + start, kBatch, &found);
            handles.resize(start + found);
        }
        p11->C_FindObjectsFinal(s);
        for (CK_OBJECT_HANDLE handle : handles) {
            CK_ATTRIBUTE identity[] = {{CKA_ID, nullptr, 0}, {CKA_LABEL, nullptr, 0}};
            std::vector<unsigned char> values[2];
            ReadAttributes(p11, s, handle, identity, 2, values);
            if (cls != CKO_CERTIFICATE) {
                CK_ATTRIBUTE type{CKA_KEY_TYPE, nullptr, 0};
                std::vector<unsigned char> keyType;
                ReadAttributes(p11, s, handle, &type, 1, &keyType);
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

// Seconds from showing a fresh browser (which lists the token as it starts) until it is
// drawn on the screen; its making and closing are not timed.
double BrowserShownAndDrawn(CryptoUtils& crypto, const std::string& pin, CK_SLOT_ID slot, int objects) {
    auto* dialog = new CObjectBrowserDlg(nullptr, 10000, "Object browser");
    dialog->m_cryptoUtils = &crypto;
    dialog->m_userPin = &pin;
    dialog->m_slotId = slot;
    bool drawn = false;
    dialog->Bind(wxEVT_PAINT, [&drawn](wxPaintEvent& event) {
        drawn = true;
        event.Skip();
    });
    const Clock::time_point start = Clock::now();
    dialog->Show();
    // The toolkit draws the dialog's controls in the same pass as the dialog itself, which
    // ends before the events are handed back.
    while (!drawn && Seconds(start) < 30)
        wxTheApp->Yield(true);
    const double seconds = Seconds(start);
    if (!drawn)
        throw std::runtime_error("the browser was never drawn");
    int listed = 0;
    for (const wxDataViewItem& container : {dialog->m_privateKeysItem, dialog->m_publicKeysItem,
                                            dialog->m_certificatesItem, dialog->m_symmetricKeysItem})
        listed += dialog->m_treeCtrl->GetChildCount(container);
    dialog->Destroy();
    wxTheApp->Yield(true);
    if (listed != objects)
        throw std::runtime_error("the browser listed " + std::to_string(listed) + " of " + std::to_string(objects) +
                                 " objects");
    return seconds;
}

double TimedBareListing(CK_SLOT_ID slot, int objects) {
    const Clock::time_point start = Clock::now();
    const size_t read = BareListing(g_pFunctionList, slot);
    const double seconds = Seconds(start);
    if (read != static_cast<size_t>(objects))
        throw std::runtime_error("the bare listing read " + std::to_string(read) + " of " + std::to_string(objects) +
                                 " objects");
    return seconds;
}

bench::Verdict ObjectBrowserShown(int objects, size_t pairs) {
    qorvtest::SimDevice sim;  // a fresh token
    const CK_SLOT_ID slot = sim.slotOf(kSerial);
    FillToken(g_pFunctionList, slot, objects / kClasses);
    CryptoUtils crypto;
    const std::string pin = kPin;
    bench::RatioOptions options;
    options.pairs = pairs;
    const bench::RatioResult r =
        bench::MeasureRatio([&] { return BrowserShownAndDrawn(crypto, pin, slot, objects); },
                            [&] { return TimedBareListing(slot, objects); }, kTarget, options);
    return bench::ReportRatio("Object browser shown and drawn for " + std::to_string(objects) + " objects",
                              "object browser", "bare PKCS#11 listing", r);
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
    const int status = bench::RunBenchmark([](bench::Verdicts& verdicts) {
        for (const auto& size : kSizes)
            verdicts.Add(ObjectBrowserShown(size.objects, size.pairs));
    });
    wxEntryCleanup();
    return status;
}
