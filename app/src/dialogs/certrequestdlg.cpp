/*
 * Builds the certificate request form and checks it when OK is pressed. Validators bind the text
 * fields to member strings, so Validate and TransferDataFromWindow fill m_cn and the others before
 * GetSubject passes them to ComposeSubject. The three key-usage boxes are read directly into a bit
 * mask. OK closes the dialog only when the validators pass and the subject composes without error.
 */
#include "certrequestdlg.h"

#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "certsubject.h"
#include "formrows.h"
#include "messageboxes.h"

wxIMPLEMENT_DYNAMIC_CLASS(CRequestCertDlg, CDialogFrame);

wxBEGIN_EVENT_TABLE(CRequestCertDlg, CDialogFrame)
    EVT_BUTTON(wxID_OK, CRequestCertDlg::OnOK)
wxEND_EVENT_TABLE()

CRequestCertDlg::CRequestCertDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                                 const wxPoint& pos, const wxSize& size, long style)
    : CRequestCertDlg() {
    // Delegating to the default constructor gives the members their initial values before Create
    // builds the window.
    Create(parent, id, caption, pos, size, style);
}

void CRequestCertDlg::CreateControls() {
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    m_introText = new wxStaticText(this, wxID_STATIC,
                                   _("Generate a key and request a TLS certificate to use with "
                                     "the Qorv Network Daemon"));
    column->Add(m_introText, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    wxFlexGridSizer* grid = NewFormGrid();
    column->Add(grid, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    // Unlike the other rows, the common-name field gets a 200-pixel width and its own AddFormRow
    // call.
    m_cnCtrl = new wxTextCtrl(this, ID_COMMON_NAME, wxEmptyString, wxDefaultPosition,
                              wxSize(200, -1), 0, wxTextValidator(wxFILTER_EMPTY, &m_cn));
    AddFormRow(grid, _("DNS or IP Address (CN):"), m_cnCtrl);
    m_orgCtrl =
        AddTextRow(this, grid, _("Organization (O):"), ID_ORGANISATION, wxFILTER_EMPTY, &m_org);
    AddTextRow(this, grid, _("Organizational Unit (OU):"), ID_ORG_UNIT, wxFILTER_NONE, &m_orgUnit);
    AddTextRow(this, grid, _("State (ST):"), ID_STATE, wxFILTER_NONE, &m_state);
    AddTextRow(this, grid, _("Locality (L):"), ID_LOCALITY, wxFILTER_NONE, &m_locality);
    m_country = _("US");  // the validator shows it when the dialog opens
    m_countryCtrl = AddTextRow(this, grid, _("Country Code (C):"), ID_COUNTRY,
                               wxFILTER_EMPTY | wxFILTER_ALPHANUMERIC, &m_country);
    m_countryCtrl->SetValue(m_country);
    m_emailCtrl = AddTextRow(this, grid, _("Email Address:"), ID_EMAIL, wxFILTER_EMPTY, &m_email);

    m_keyUsageBox = new wxStaticBox(this, wxID_ANY, _("Key Usage Extensions"));
    auto* usage = new wxStaticBoxSizer(m_keyUsageBox, wxVERTICAL);
    column->Add(usage, 1, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    // The check boxes are children of the static box, as wxStaticBoxSizer expects of its items.
    const auto addUsage = [this, usage](int id, const wxString& text) {
        auto* box = new wxCheckBox(m_keyUsageBox, id, text);
        usage->Add(box, 0, wxEXPAND | wxALL, 5);
        return box;
    };
    m_digitalSignatureCtrl = addUsage(ID_DIGITAL_SIGNATURE, _("Digital Signatures"));
    m_certSigningCtrl = addUsage(ID_CERT_SIGNING, _("Certificate Signing"));
    m_nonRepudiationCtrl = addUsage(ID_NON_REPUDIATION, _("Non repudiation"));

    m_emailNote = new wxStaticText(this, wxID_STATIC,
                                   _("Please ensure the email address is correct, the "
                                     "certificate will be mailed to this address."));
    column->Add(m_emailNote, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    AddOkCancelRow(column);
}

wxString CRequestCertDlg::GetSubject(wxString& error) const {
    // The member strings match the controls only after TransferDataFromWindow has run.
    SubjectFields fields;
    fields.commonName = m_cn;
    fields.organisation = m_org;
    fields.orgUnit = m_orgUnit;
    fields.state = m_state;
    fields.locality = m_locality;
    fields.country = m_country;
    fields.email = m_email;
    return ComposeSubject(fields, error);
}

unsigned CRequestCertDlg::KeyUsageMask() const {
    // The bits are digital signature 1, certificate signing 2 and non-repudiation 4; checking the
    // first and third gives 5.
    return (m_digitalSignatureCtrl->GetValue() ? 1u : 0u) |
           (m_certSigningCtrl->GetValue() ? 2u : 0u) | (m_nonRepudiationCtrl->GetValue() ? 4u : 0u);
}

void CRequestCertDlg::OnOK(wxCommandEvent&) {
    // Validate first rejects empty required fields; the transfer then copies the values into the
    // member strings that GetSubject reads.
    if (!Validate() || !TransferDataFromWindow())
        return;
    wxString error;
    // The subject text is discarded here; only the error decides whether the dialog may close.
    GetSubject(error);
    if (!error.empty()) {
        ShowErrorBox(this, wxString::Format(_("Invalid data entered: %s"), error));
        return;
    }
    EndModal(wxID_OK);
}
