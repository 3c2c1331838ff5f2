// The main window's device list and token page: the list rebuilt from the module, the
// selected device, and the page that shows its token or a command's own text.
#include "mainwindow.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>
#include <wx/choice.h>
#include <wx/html/htmlwin.h>
#include <wx/log.h>

#include "device_admin.h"
#include "device_module.h"
#include "failuretext.h"
#include "fidodevices.h"
#include "messageboxes.h"
#include "pagetext.h"
#include "programlog.h"
#include "textlayout.h"
#include "tneutil/utf8.h"
#include "token_fields.h"
#include "tokentext.h"

namespace {

using tneutil::LineBreaks;

// A firmware of major version 0 or 1 with a minor version of 15 or less can be upgraded:
// 1.15 and 0.15 can, 0.16 cannot.
bool FirmwareUpgradeAvailable(const CK_VERSION& firmware) {
    return firmware.major <= 1 && firmware.minor <= 15;
}

wxString VersionText(const CK_VERSION& version) {
    return wxString::Format("%d.%d", version.major, version.minor);
}

wxString PinLengthText(CK_ULONG length) {
    // CK_UNAVAILABLE_INFORMATION shows as "n/a"; any other length shows as a plain number.
    return length == CK_UNAVAILABLE_INFORMATION ? wxString("n/a") : wxString::Format("%lu", length);
}

// A padded text field of the token in its cell of the page, on one line.
wxString FieldCell(const unsigned char* field, size_t width) {
    // The fixed-width field is first turned into text, and any line breaks in it are escaped so
    // the cell stays on one line.
    return tneutil::ShowableText(PaddedFieldToString(field, width), LineBreaks::Escaped);
}

// One row; a device's text in `value` is already made showable on one line.
void AddInfoRow(wxString& html, const wxString& label, const wxString& value) {
    // Only the value is HTML-escaped; labels are the program's own translated texts.
    html += "<tr><td>" + label + "</td><td><b>" + EscapeHtml(value) + "</b></td></tr>";
}

void AddYesNoRow(wxString& html, const wxString& label, bool value) {
    AddInfoRow(html, label, value ? _("Yes") : _("No"));
}

// A failure's text (UTF-8) as the page.
wxString FailurePage(const std::string& text) {
    // The UTF-8 bytes are decoded first, then escaped, so markup in a failure message shows as
    // text.
    return EscapeHtml(tneutil::DecodeUtf8(text));
}

// What the page says when no token is listed: `notes` (the slots that could not be read),
// then that no device was found, and the first FIDO security key when there is one.
wxString NoTokenPage(wxString notes) {
    std::vector<std::string> paths, names;
    // EnumFIDO fills parallel lists of paths and names. Only the first name is shown, and the
    // paths are not used here.
    EnumFIDO(paths, names);
    notes += _("No PKCS#11 compatible HSMs were found.") + "<br/><br/>";
    if (!names.empty()) {
        notes += _("Found a FIDO security key: ") +
                 EscapeHtml(tneutil::ShowableUtf8(names[0], LineBreaks::Escaped)) + "<br/>" +
                 _("Only FIDO functions will be available.") + "<br/>";
    }
    return notes;
}

}  // namespace

wxString CMainWindow::TokenPage(const CK_INFO& library, const CK_TOKEN_INFO& token) {
    // The library version goes in a table of its own, and ShowTokenInfo appends the token's table
    // after it.
    wxString html = "<table>";
    AddInfoRow(html, _("Library Version:"), VersionText(library.libraryVersion));
    html += "</table>";
    ShowTokenInfo(html, &token);
    return html;
}

// `info` is dereferenced without a check, so callers must pass a valid token.
void CMainWindow::ShowTokenInfo(wxString& html, const CK_TOKEN_INFO* info) {
    html += "<table>";
    AddInfoRow(html, _("Serial Number:"),
               tneutil::ShowableText(TokenSerialText(*info), LineBreaks::Escaped));
    AddInfoRow(html, _("Manufacturer:"),
               FieldCell(info->manufacturerID, sizeof info->manufacturerID));
    AddInfoRow(html, _("Model:"), FieldCell(info->model, sizeof info->model));
    AddInfoRow(html, _("Label:"), FieldCell(info->label, sizeof info->label));
    AddInfoRow(html, _("Firmware Version:"), VersionText(info->firmwareVersion));
    AddInfoRow(html, _("Hardware Version:"), VersionText(info->hardwareVersion));
    const CK_FLAGS flags = info->flags;
    // Each flag is tested by bitwise AND; any nonzero result shows "Yes".
    AddYesNoRow(html, _("HW Random Number Generator:"), flags & CKF_RNG);
    AddYesNoRow(html, _("Initialized:"), flags & CKF_TOKEN_INITIALIZED);
    AddYesNoRow(html, _("Wrong Security Officer PIN entered:"), flags & CKF_SO_PIN_COUNT_LOW);
    AddYesNoRow(html, _("Security Officer PIN locked:"), flags & CKF_SO_PIN_LOCKED);
    AddYesNoRow(html, _("User PIN Initialized:"), flags & CKF_USER_PIN_INITIALIZED);
    AddYesNoRow(html, _("Wrong user PIN entered:"), flags & CKF_USER_PIN_COUNT_LOW);
    AddYesNoRow(html, _("User PIN locked:"), flags & CKF_USER_PIN_LOCKED);
    AddInfoRow(html, _("Maximum PIN length:"), PinLengthText(info->ulMaxPinLen));
    AddInfoRow(html, _("Minimum PIN length:"), PinLengthText(info->ulMinPinLen));
    html += "</table>";
}

CK_SLOT_ID CMainWindow::GetSelectedSlot() const {
    const int selected = m_deviceChoice->GetSelection();
    // A missing or out-of-range selection yields kNoSlot rather than indexing past m_slots.
    if (selected == wxNOT_FOUND || static_cast<size_t>(selected) >= m_slots.size())
        return kNoSlot;
    return m_slots[selected];
}

CK_TOKEN_INFO CMainWindow::GetSelectedTokenInfo() const {
    const int selected = m_deviceChoice->GetSelection();
    if (selected == wxNOT_FOUND || static_cast<size_t>(selected) >= m_tokens.size())
        return CK_TOKEN_INFO{};
    return m_tokens[selected];
}

std::string CMainWindow::SelectedSerial() const {
    return TokenSerial(GetSelectedTokenInfo());
}

bool CMainWindow::SelectDevice(const std::string& serial) {
    // An empty serial never matches. With duplicate serials the first matching entry is selected.
    // SetSelection sends no selection event, so the caller shows the token itself.
    if (serial.empty())
        return false;
    const auto found = std::find_if(m_tokens.begin(), m_tokens.end(), [&](const CK_TOKEN_INFO& t) {
        return TokenSerial(t) == serial;
    });
    if (found == m_tokens.end())
        return false;
    m_deviceChoice->SetSelection(static_cast<int>(found - m_tokens.begin()));
    return true;
}

void CMainWindow::ShowSelectedToken() {
    const int selected = m_deviceChoice->GetSelection();
    if (selected == wxNOT_FOUND || static_cast<size_t>(selected) >= m_tokens.size())
        return;
    // The token page is set directly, not through m_pageHtml, and m_pageShowsToken makes
    // OnInfoPageSize leave it alone on resize.
    m_infoPage->SetPage(TokenPage(m_libraryInfo, m_tokens[selected]));
    m_pageShowsToken = true;
}

void CMainWindow::ShowPage(const wxString& html) {
    // The HTML is kept so that FitPage can lay it out again for each new width.
    m_pageHtml = html;
    m_pageShowsToken = false;
    FitPage();
}

void CMainWindow::FitPage() {
    m_infoPage->SetPage(FitPageWidth(m_pageHtml, *m_infoPage));
}

void CMainWindow::OnInfoPageSize(wxSizeEvent& event) {
    // event.Skip() lets the window do its own layout; only command pages are refitted to the new
    // width.
    event.Skip();  // the page lays itself out again
    if (!m_pageShowsToken)
        FitPage();
}

void CMainWindow::DoDeviceRefresh() {
    // The serial is read before the lists are cleared, because SelectedSerial reads m_tokens.
    const std::string previous = SelectedSerial();
    m_deviceChoice->Clear();
    m_tokens.clear();
    m_slots.clear();
    // The choice and both lists are emptied before any early return, so a failure page never
    // leaves a stale selection behind.
    if (!DeviceModule::Loaded()) {
        ShowPage("Failed to load Qorv dynamic library.");
        return;
    }
    DeviceAdmin device(ProgramLog());
    if (!device.ok()) {
        ShowPage("Failed to initialize the device library: " + CodeText(device.result()) + ".");
        return;
    }
    // Every way on sets the page once: a page is parsed and laid out whenever it is set.
    try {
        TokenList list;
        std::string error;
        if (device.ListTokens(list, error) != CKR_OK) {
            ShowPage(FailurePage(error));
            return;
        }
        m_libraryInfo = list.library;

        wxString notes;
        // Each unreadable slot is logged and added as a line to the notes. These notes reach the
        // page only when no token is listed.
        for (const CK_ULONG position : list.unreadable) {
            const wxString failure =
                wxString::Format(_("Failed to get HSM info for slot %lu"), position);
            wxLogMessage("%s", failure);
            notes += failure + "<br/>";
        }
        // m_tokens, m_slots and the choice entries share one index, which is why the GetSelected
        // methods index both lists by the choice's selection.
        m_tokens = list.tokens;
        m_slots = list.slots;
        bool upgradeAvailable = false;
        for (const CK_TOKEN_INFO& info : m_tokens) {
            m_deviceChoice->Append(
                tneutil::ShowableText(TokenSerialText(info), LineBreaks::Escaped));
            // Any one listed token with upgradable firmware is enough to raise the warning.
            upgradeAvailable = upgradeAvailable || FirmwareUpgradeAvailable(info.firmwareVersion);
        }

        if (m_tokens.empty()) {
            ShowPage(NoTokenPage(notes));
        } else {
            // The device selected before the refresh is selected again when still listed;
            // otherwise the first entry is selected.
            if (!SelectDevice(previous))
                m_deviceChoice->SetSelection(0);
            ShowSelectedToken();
        }

        // The warning comes after the page is set, and only with the maker's module.
        if (upgradeAvailable && DeviceModule::IsMakers()) {
            ShowWarningBox(this,
                           _("A firmware upgrade is available for this device.\nYou can update "
                             "the firmware by going to Help->Check for updates..."),
                           _("Firmware update available"));
        }
    } catch (const std::exception& e) {
        // A thrown exception replaces the page with its message; the lists keep whatever had been
        // filled in before the throw.
        ShowPage(FailurePage(e.what()));
    }
}

void CMainWindow::OnRefreshButtonClick(wxCommandEvent&) {
    DoDeviceRefresh();
}

void CMainWindow::OnDeviceChoiceSelected(wxCommandEvent&) {
    ShowSelectedToken();
}
