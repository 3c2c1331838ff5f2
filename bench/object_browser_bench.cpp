// What the user waits for when the object browser opens on a token of 100, 1,000 and 5,000
// objects: the browser made, listing the token, shown and drawn. Against a dialog holding the
// same tree widget (the same containers and images, the same store order) made, filled from
// a bare PKCS#11 listing of the same objects, shown and drawn. The bare listing makes the
// calls a careful client needs: C_Initialize, session and login, one search a class taking
// 256 handles at a time, the ID and label (and key type, for a key) of each object in one
// read of sizes and one of values, C_Finalize. Both in this process in the same run, in
// pairs, each dialog's making inside its time and its closing outside; each size a fresh
// token. The bare listing alone, timed inside the reference, is shown for information.
// Beside the times: the Cryptoki calls per object, from the simulated device's call log,
// against those the listing requires (ListingFloor), with the bare listing's beside them.
// Targets: at most 1.1 times the reference at each size; no more calls than the floor.
// Needs an X display (run under xvfb-run); compare in a Release build.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>
#include <wx/app.h>
#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stdpaths.h>

#include "appinfo.h"
#include "objectbrowserdlg.h"
#include "paired_ratio.h"
#include "qorv.h"
#include "qorvconfigapp.h"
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
constexpr double kTarget = 1.1;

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

// Two-pass read of `n` attributes of one object: their sizes, then their values.
bool ReadAttributes(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* attributes,
                    size_t n, std::vector<unsigned char>* values) {
    for (size_t i = 0; i < n; ++i) {
        attributes[i].pValue = nullptr;
        attributes[i].ulValueLen = 0;
    }
    if (p11->C_GetAttributeValue(s, object, attributes, n) != CKR_OK)
        return false;
    for (size_t i = 0; i < n; ++i) {
        values[i].resize(attributes[i].ulValueLen);
        attributes[i].pValue = values[i].data();
    }
    return p11->C_GetAttributeValue(s, object, attributes, n) == CKR_OK;
}

// One object as the bare listing reads it.
struct BareObject {
    CK_OBJECT_CLASS cls;
    std::string id, label;
    CK_KEY_TYPE keyType = 0;
};

constexpr CK_OBJECT_CLASS kClassOrder[] = {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY, CKO_CERTIFICATE, CKO_SECRET_KEY};

// The PKCS#11 work of a listing with nothing around it.
std::vector<BareObject> BareListing(CK_FUNCTION_LIST* p11, CK_SLOT_ID slot) {
    std::vector<BareObject> objects;
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;  // as the program's brackets ask
    p11->C_Initialize(&args);
    CK_SESSION_HANDLE s = 0;
    p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s);
    p11->C_Login(s, CKU_USER, Pin(), kPin.size());
    for (CK_OBJECT_CLASS cls : kClassOrder) {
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
            CK_ATTRIBUTE row[] = {{CKA_ID, nullptr, 0}, {CKA_LABEL, nullptr, 0}, {CKA_KEY_TYPE, nullptr, 0}};
            std::vector<unsigned char> values[3];
            if (!ReadAttributes(p11, s, handle, row, cls == CKO_CERTIFICATE ? 2 : 3, values))
                continue;
            BareObject object{cls, std::string(values[0].begin(), values[0].end()),
                              std::string(values[1].begin(), values[1].end())};
            if (values[2].size() == sizeof object.keyType)
                std::memcpy(&object.keyType, values[2].data(), sizeof object.keyType);
            objects.push_back(std::move(object));
        }
    }
    p11->C_CloseSession(s);
    p11->C_Finalize(nullptr);
    return objects;
}

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Shows `dialog` and waits until it is drawn on the screen.
void ShowAndDraw(wxDialog* dialog, Clock::time_point start) {
    bool drawn = false;
    dialog->Bind(wxEVT_PAINT, [&drawn](wxPaintEvent& event) {
        drawn = true;
        event.Skip();
    });
    dialog->Show();
    // The toolkit draws the dialog's controls in the same pass as the dialog itself, which
    // ends before the events are handed back.
    while (!drawn && Seconds(start) < 30)
        wxTheApp->Yield(true);
    if (!drawn)
        throw std::runtime_error("a dialog was never drawn");
}

// The objects listed under the four containers of `tree`.
int Listed(wxDataViewTreeCtrl* tree, std::initializer_list<wxDataViewItem> containers) {
    int listed = 0;
    for (const wxDataViewItem& container : containers)
        listed += tree->GetChildCount(container);
    return listed;
}

void CheckListed(const char* who, int listed, int objects) {
    if (listed != objects)
        throw std::runtime_error(std::string(who) + " listed " + std::to_string(listed) + " of " +
                                 std::to_string(objects) + " objects");
}

// The device the browser lists: the token's slot and its user password.
class BenchDevice : public ISelectedDevice {
public:
    BenchDevice(CK_SLOT_ID slot, const std::string& pin) : m_slot(slot), m_pin(pin) {}
    CK_SLOT_ID GetSelectedSlot() const override { return m_slot; }
    CK_TOKEN_INFO GetSelectedTokenInfo() const override { return {}; }
    const std::string& GetUserPassword(wxWindow*) override { return m_pin; }
    void ForgetRefusedPassword(CK_RV) override {}
    bool ConfirmSelectedDevice() override { return true; }

private:
    CK_SLOT_ID m_slot;
    const std::string& m_pin;
};

// Seconds from making a fresh browser (which lists the token as it is shown) until it is
// drawn on the screen; its closing is not timed.
double BrowserShownAndDrawn(BenchDevice& device, int objects) {
    const Clock::time_point start = Clock::now();
    auto* dialog = new CObjectBrowserDlg(device, nullptr, 10000, "Object browser");
    ShowAndDraw(dialog, start);
    const double seconds = Seconds(start);
    const int listed = Listed(dialog->m_treeCtrl, {dialog->m_privateKeysItem, dialog->m_publicKeysItem,
                                                   dialog->m_certificatesItem, dialog->m_symmetricKeysItem});
    dialog->Destroy();
    wxTheApp->Yield(true);
    CheckListed("the browser", listed, objects);
    return seconds;
}

// A store that keeps the order of insertion without sorting, as the browser's does.
class InsertionOrderStore : public wxDataViewTreeStore {
public:
    bool HasDefaultCompare() const override { return false; }
};

wxBitmap TreeImage(const char* name) {
    const wxImage image(wxString(QORV_RESOURCES_DIR) + "/" + name, wxBITMAP_TYPE_PNG);
    if (!image.IsOk())
        throw std::runtime_error(std::string("cannot read ") + name);
    return wxBitmap(image.Copy().Rescale(24, 24, wxIMAGE_QUALITY_HIGH));
}

wxString KeyTypeText(CK_KEY_TYPE type) {
    switch (type) {
    case CKK_RSA: return "RSA";
    case CKK_EC: return "EC";
    case CKK_GENERIC_SECRET: return "Generic";
    default: return "Unknown";
    }
}

// The reference: a dialog of the browser's size holding the same tree widget with the same
// containers and images, over OK and Cancel, filled from the bare listing.
class ReferenceBrowser : public wxDialog {
public:
    ReferenceBrowser(CK_SLOT_ID slot, double& listingSeconds)
        : wxDialog(nullptr, wxID_ANY, "Reference browser", wxDefaultPosition, wxSize(450, 400),
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxCLOSE_BOX) {
        auto* column = new wxBoxSizer(wxVERTICAL);
        SetSizer(column);
        tree = new wxDataViewTreeCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxDV_NO_HEADER);
        auto* store = new InsertionOrderStore;
        tree->AssociateModel(store);
        store->DecRef();
        column->Add(tree, 1, wxEXPAND | wxALL, 5);
        column->Add(new wxStaticLine(this), 0, wxEXPAND | wxALL, 5);
        column->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 5);
        auto* images = new wxImageList(24, 24, true);
        for (const char* name : {"certificate.png", "key.png", "private-key.png"})
            images->Add(TreeImage(name));
        tree->AssignImageList(images);
        const wxDataViewItem root = tree->AppendContainer(wxDataViewItem(), "HSM");
        privateKeys = tree->AppendContainer(root, "Private Keys");
        publicKeys = tree->AppendContainer(root, "Public Keys");
        symmetricKeys = tree->AppendContainer(root, "Symmetric Keys");
        certificates = tree->AppendContainer(root, "Certificates");

        const Clock::time_point start = Clock::now();
        const std::vector<BareObject> objects = BareListing(g_pFunctionList, slot);
        listingSeconds = Seconds(start);
        for (const BareObject& object : objects) {
            const wxString text = wxString::FromUTF8(object.id) + ":" + wxString::FromUTF8(object.label);
            switch (object.cls) {
            case CKO_PRIVATE_KEY: tree->AppendItem(privateKeys, KeyTypeText(object.keyType) + ":" + text, 2); break;
            case CKO_PUBLIC_KEY: tree->AppendItem(publicKeys, KeyTypeText(object.keyType) + ":" + text, 1); break;
            case CKO_CERTIFICATE: tree->AppendItem(certificates, text, 0); break;
            default: tree->AppendItem(symmetricKeys, KeyTypeText(object.keyType) + ":" + text, 2); break;
            }
        }
        tree->Expand(privateKeys);
        Centre(wxBOTH);
    }

    wxDataViewTreeCtrl* tree;
    wxDataViewItem privateKeys, publicKeys, symmetricKeys, certificates;
};

// Seconds from making the reference dialog (which lists the token as it is made) until it
// is drawn; `listingSeconds` gets the time of its bare listing.
double ReferenceShownAndDrawn(CK_SLOT_ID slot, int objects, double& listingSeconds) {
    const Clock::time_point start = Clock::now();
    auto* dialog = new ReferenceBrowser(slot, listingSeconds);
    ShowAndDraw(dialog, start);
    const double seconds = Seconds(start);
    const int listed =
        Listed(dialog->tree, {dialog->privateKeys, dialog->publicKeys, dialog->certificates, dialog->symmetricKeys});
    dialog->Destroy();
    wxTheApp->Yield(true);
    CheckListed("the reference", listed, objects);
    return seconds;
}

// The Cryptoki calls that `list` makes, from the call log.
double CallsOf(const qorvtest::SimDevice& sim, const std::function<void()>& list) {
    sim.control("calls clear");
    list();
    return static_cast<double>(sim.calls());
}

// The calls per object that listing `objects` objects (a quarter of each class) requires:
// the session and its login, each class's search taking kBatch handles at a time until a
// batch comes back short, and each object's attributes read for their sizes, then their values.
bench::CallFloor ListingFloor(int objects) {
    const int searchCalls = 2 + objects / kClasses / static_cast<int>(kBatch) + 1;
    const int calls = 5 + kClasses * searchCalls + 2 * objects;
    return {static_cast<double>(calls) / objects,
            std::to_string(calls) + " in all: C_Initialize, C_OpenSession, C_Login, C_CloseSession, C_Finalize; " +
                std::to_string(kClasses) + " searches of " + std::to_string(searchCalls) +
                " calls; 2 C_GetAttributeValue an object"};
}

void ObjectBrowserShown(int objects, size_t pairs, bench::Verdicts& verdicts) {
    qorvtest::SimDevice sim;  // a fresh token
    const CK_SLOT_ID slot = sim.slotOf(kSerial);
    FillToken(g_pFunctionList, slot, objects / kClasses);
    BenchDevice device(slot, kPin);
    std::vector<double> listings;
    bench::RatioOptions options;
    options.pairs = pairs;
    const bench::RatioResult r = bench::MeasureRatio([&] { return BrowserShownAndDrawn(device, objects); },
                                                     [&] {
                                                         double listing = 0;
                                                         const double seconds =
                                                             ReferenceShownAndDrawn(slot, objects, listing);
                                                         listings.push_back(listing);
                                                         return seconds;
                                                     },
                                                     kTarget, options);
    verdicts.Add(bench::ReportRatio("Object browser made, shown and drawn for " + std::to_string(objects) + " objects",
                                    "object browser", "same-widget dialog filled from a bare listing", r));
    const double bare = bench::Median(listings);
    std::printf("  information: the bare listing alone %.2f ms; the browser takes %.2f times it\n", bare * 1e3,
                r.ours / bare);
    const double ours = CallsOf(sim, [&] { BrowserShownAndDrawn(device, objects); });
    const double reference = CallsOf(sim, [&] {
        double ignored;
        ReferenceShownAndDrawn(slot, objects, ignored);
    });
    verdicts.Add(bench::ReportCalls("object", "object browser", ours / objects, ListingFloor(objects), "bare listing",
                                    reference / objects));
}

}  // namespace

int main(int argc, char** argv) {
    if (!wxEntryStart(argc, argv)) {  // with the program's application object, its log target
        std::fprintf(stderr, "cannot initialise the toolkit (run under xvfb-run)\n");
        return 1;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);  // never a message box
    wxGetApp().SetAppName(appinfo::kAppName);
    wxStandardPaths::Get().SetInstallPrefix(QORV_BUILD_DIR);
    wxImage::AddHandler(new wxPNGHandler);
    const int status = bench::RunBenchmark([](bench::Verdicts& verdicts) {
        for (const auto& size : kSizes)
            ObjectBrowserShown(size.objects, size.pairs, verdicts);
    });
    wxEntryCleanup();
    return status;
}
