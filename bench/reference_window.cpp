// The reference for the start-up benchmark: a toolkit program with the program's main
// window (the same menus, images, controls and information page, laid out and sized as the
// program lays out its window) that loads the same
// PKCS#11 module (QORV_LIBRARY), lists its tokens into the device list and shows the first
// token's information before it shows the window. No settings, log file or checks: what any
// program showing this window with this list must do.
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>
#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/html/htmlwin.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/sizer.h>

#include "mainicon.xpm"

namespace {

const wxString kResources = QORV_RESOURCES_DIR;
constexpr int kWindowHeight = 500;
constexpr long kPageStyle = wxHW_SCROLLBAR_AUTO | wxHSCROLL | wxVSCROLL | wxBORDER_SUNKEN;

wxBitmap Image(const char* name) {
    return wxBitmap(kResources + "/" + name, wxBITMAP_TYPE_PNG);
}

wxString Field(const CK_UTF8CHAR* text, size_t size) {
    return wxString::FromUTF8(reinterpret_cast<const char*>(text), size).Trim();
}

wxString Row(const wxString& label, const wxString& value) {
    return "<tr><td>" + label + "</td><td><b>" + value + "</b></td></tr>";
}

wxString Version(const CK_VERSION& version) {
    return wxString::Format("%d.%d", version.major, version.minor);
}

wxString YesNo(CK_FLAGS flags, CK_FLAGS flag) {
    return (flags & flag) ? "Yes" : "No";
}

// The information page of the program's window: the library version and every field of the
// token's information.
wxString Page(const CK_INFO& library, const CK_TOKEN_INFO& token) {
    return "<table>" + Row("Library Version:", Version(library.libraryVersion)) + "</table><table>" +
           Row("Serial Number:", Field(token.serialNumber, sizeof token.serialNumber)) +
           Row("Manufacturer:", Field(token.manufacturerID, sizeof token.manufacturerID)) +
           Row("Model:", Field(token.model, sizeof token.model)) +
           Row("Label:", Field(token.label, sizeof token.label)) +
           Row("Firmware Version:", Version(token.firmwareVersion)) +
           Row("Hardware Version:", Version(token.hardwareVersion)) +
           Row("HW Random Number Generator:", YesNo(token.flags, CKF_RNG)) +
           Row("Initialized:", YesNo(token.flags, CKF_TOKEN_INITIALIZED)) +
           Row("Wrong Security Officer PIN entered:", YesNo(token.flags, CKF_SO_PIN_COUNT_LOW)) +
           Row("Security Officer PIN locked:", YesNo(token.flags, CKF_SO_PIN_LOCKED)) +
           Row("User PIN Initialized:", YesNo(token.flags, CKF_USER_PIN_INITIALIZED)) +
           Row("Wrong user PIN entered:", YesNo(token.flags, CKF_USER_PIN_COUNT_LOW)) +
           Row("User PIN locked:", YesNo(token.flags, CKF_USER_PIN_LOCKED)) +
           Row("Maximum PIN length:", wxString::Format("%lu", token.ulMaxPinLen)) +
           Row("Minimum PIN length:", wxString::Format("%lu", token.ulMinPinLen)) + "</table>";
}

// The tokens of the module named by QORV_LIBRARY, each with its information, and the
// module's information; no tokens when the module does not load.
std::vector<CK_TOKEN_INFO> ListTokens(CK_INFO& info) {
    const char* path = std::getenv("QORV_LIBRARY");
    void* module = path != nullptr ? dlopen(path, RTLD_LAZY) : nullptr;
    auto getList = module != nullptr ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"))
                                     : nullptr;
    CK_FUNCTION_LIST* p11 = nullptr;
    if (getList == nullptr || getList(&p11) != CKR_OK)
        return {};
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    if (p11->C_Initialize(&args) != CKR_OK)
        return {};
    std::vector<CK_TOKEN_INFO> tokens;
    CK_ULONG count = 0;
    p11->C_GetInfo(&info);
    if (p11->C_GetSlotList(CK_TRUE, nullptr, &count) == CKR_OK) {
        std::vector<CK_SLOT_ID> slots(count);
        p11->C_GetSlotList(CK_TRUE, slots.data(), &count);
        for (CK_ULONG i = 0; i < count; ++i) {
            CK_TOKEN_INFO token;
            if (p11->C_GetTokenInfo(slots[i], &token) == CKR_OK)
                tokens.push_back(token);
        }
    }
    p11->C_Finalize(nullptr);
    return tokens;
}

// The height of a token's page laid out `width` wide: every token has the same rows.
int TokenPageHeight(wxWindow* parent, int width) {
    auto* measure = new wxHtmlWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(width, -1), kPageStyle);
    measure->SetPage(Page(CK_INFO{}, CK_TOKEN_INFO{}));
    const int height = measure->GetInternalRepresentation()->GetHeight();
    measure->Destroy();
    return height;
}

class ReferenceWindow : public wxFrame {
public:
    ReferenceWindow() : wxFrame(nullptr, wxID_ANY, "Reference", wxDefaultPosition, wxSize(-1, 500),
                                wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
        auto* menuBar = new wxMenuBar;
        auto* help = new wxMenu;
        help->Append(wxID_ANY, "Check for &Updates...");
        help->Append(wxID_ABOUT, "About");
        menuBar->Append(help, "&Help");
        auto* tools = new wxMenu;
        for (const char* item : {"&Settings...", "FIDO2 Settings...", "Enroll 2FA ...", "", "Verify files...",
                                 "Sign files...", "Generate EC Key Pair...", "Generate RSA Key Pair...",
                                 "Generate Symmetric Key...", "Generate Certificate Signing Request (CSR)...",
                                 "Request Qorv Daemon certificate...", "Import X509 Certificate...",
                                 "Import a private key...", "Browse objects...", "", "Retrieve device logs...",
                                 "Backup device...", "Restore device...", "Manage Backup domain..."}) {
            if (*item == '\0')
                tools->AppendSeparator();
            else
                tools->Append(wxID_ANY, item);
        }
        menuBar->Append(tools, "Tools");
        SetMenuBar(menuBar);

        auto* column = new wxBoxSizer(wxVERTICAL);
        SetSizer(column);
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        column->Add(row, 0, wxEXPAND | wxALL, 5);
        const int flags = wxALIGN_CENTER_VERTICAL | wxALL;
        row->Add(new wxBitmapButton(this, wxID_ANY, Image("logo.png"), wxDefaultPosition, wxDefaultSize,
                                    wxBU_AUTODRAW),
                 0, flags, 5);
        auto* devices = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxSize(200, -1));
        row->Add(devices, 0, flags, 5);
        auto* refresh = new wxBitmapButton(this, wxID_ANY, Image("sync.png"), wxDefaultPosition, wxSize(50, 50),
                                           wxBU_AUTODRAW);
        refresh->SetToolTip("Refresh device list");
        row->Add(refresh, 1, flags, 5);
        auto* settings = new wxBitmapButton(this, wxID_ANY, Image("cogs.png"), wxDefaultPosition, wxSize(50, 50),
                                            wxBU_AUTODRAW);
        settings->SetToolTip("Device settings");
        row->Add(settings, 0, flags, 5);
        row->Add(new wxButton(this, wxID_ANY, "2FA"), 0, flags, 5);
        auto* page = new wxHtmlWindow(this, wxID_ANY, wxDefaultPosition, wxSize(200, 150), kPageStyle);
        column->Add(page, 1, wxEXPAND | wxALL, 5);
        SetIcon(wxIcon(mainicon_xpm));

        CK_INFO library{};
        const std::vector<CK_TOKEN_INFO> tokens = ListTokens(library);
        for (const CK_TOKEN_INFO& token : tokens)
            devices->Append(Field(token.serialNumber, sizeof token.serialNumber));
        if (!tokens.empty()) {
            devices->SetSelection(0);
            page->SetPage(Page(library, tokens[0]));
        }
        GetSizer()->SetSizeHints(this);
        Centre(wxBOTH);
        // As the program's window: tall enough for a token's page to need no scrolling.
        const wxSize pageSize = page->GetClientSize();
        const int height = GetSize().GetHeight() - pageSize.GetHeight() + TokenPageHeight(this, pageSize.GetWidth());
        SetSize(wxSize(GetSize().GetWidth(), std::max(kWindowHeight, height)));
        Centre(wxBOTH);
        Raise();
    }
};

}  // namespace

// Outside the unnamed namespace: wxIMPLEMENT_APP defines wxGetApp() for it, which nothing here
// calls and which clang reports unused when it cannot be reached from elsewhere.
class ReferenceApp : public wxApp {
public:
    bool OnInit() override {
        wxImage::AddHandler(new wxXPMHandler);
        wxImage::AddHandler(new wxPNGHandler);
        (new ReferenceWindow)->Show(true);
        return true;
    }
};

wxIMPLEMENT_APP(ReferenceApp);
