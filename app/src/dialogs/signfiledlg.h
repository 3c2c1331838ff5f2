// The file-signing dialog: a certificate of the token, the file to sign, enveloping or
// detached, and where the signature goes. Before it is shown it lists the certificates of
// the selected device's token (ListCertificates: labels in the choice, their CKA_IDs in
// m_certificateIds and their values in m_certificateValues, in the same order); the Sign
// button signs through libp11's engine with the chosen certificate and its key on that
// token, with its user password, off the window thread under the progress dialog, whose
// Cancel stops the signing and leaves no signature file.
#pragma once

#include <p11-kit/pkcs11.h>
#include <string>
#include <vector>

#include "dialogframe.h"
#include "filejobs.h"
#include "selecteddevice.h"

class wxButton;
class wxCheckBox;
class wxChoice;
class wxFileDirPickerEvent;
class wxFilePickerCtrl;

class CSignfileDlg : public CDialogFrame {
public:
    enum {
        ID_SIGN = 10001,
        ID_SOURCE = 10002,
        ID_DETACHED = 10003,
        ID_CERTIFICATE = 10004,
        ID_DESTINATION = 10010,
    };

    CSignfileDlg(ISelectedDevice& device, wxWindow* parent, wxWindowID id, const wxString& caption,
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(600, 300),
                 long style = kDialogStyle);

    // Lists the token's certificates that have an ID and a label and selects the first,
    // asking for the user password over the parent unless it is known; false (after telling
    // the user why) when there is nothing to sign with, and the dialog is not to be shown.
    bool ListCertificates();
    // ".p7s" for a detached signature, else ".p7m".
    static wxString GetSignatureExtension(bool detached);

    wxChoice* m_certificateCtrl = nullptr;
    wxFilePickerCtrl* m_sourcePicker = nullptr;
    wxCheckBox* m_detachedCheck = nullptr;
    wxFilePickerCtrl* m_destinationPicker = nullptr;
    wxButton* m_signButton = nullptr;
    std::vector<std::vector<unsigned char>> m_certificateIds;  // entry i of m_certificateCtrl
    // The DER of entry i: which certificate signs, among those that share its ID.
    std::vector<std::vector<unsigned char>> m_certificateValues;

protected:
    void CreateControls() override;

private:
    // The files can be chosen once a certificate is.
    void EnableFilePickers();
    // The destination proposed for the source: its full name with the signature's extension.
    void ProposeDestination();
    // The signing of the source into the destination with the certificate of entry
    // `certificate` and its key.
    SignFileJob SignJob(const std::string& password, size_t certificate) const;

    void OnCertificateSelected(wxCommandEvent& event);
    void OnSourceFileChanged(wxFileDirPickerEvent& event);
    void OnDetachedClick(wxCommandEvent& event);
    void OnDestinationFileChanged(wxFileDirPickerEvent& event);
    void OnCloseClick(wxCommandEvent& event);
    void OnSignClick(wxCommandEvent& event);

    ISelectedDevice& m_device;

    wxDECLARE_CLASS(CSignfileDlg);
    wxDECLARE_EVENT_TABLE();
};
