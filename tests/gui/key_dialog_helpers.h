// Driving the key and object forms in a test: filling one in and pressing OK inside its
// real modal loop, and choosing entries of its choices as the user would.
#pragma once

#include <functional>
#include <wx/choice.h>
#include <wx/textctrl.h>

#include "dialog_script.h"
#include "generateeckeypairdlg.h"

namespace qorvtest {

// Shows `dialog`, lets `fill` type into it and presses OK. Returns wxID_OK when the form
// accepted; otherwise it stayed open (and was cancelled) after the one message box that
// `refusal`, when given, receives.
template <class T>
int SubmitForm(T& dialog, const std::function<void(T&)>& fill, bool refused,
               wxString* refusal = nullptr) {
    DialogScript script;
    script.Run<T>([fill](T& d) {
        fill(d);
        Press(d, wxID_OK);
    });
    if (refused)
        script.ExpectMessageBox();
    const int result = dialog.ShowModal();
    if (refusal != nullptr && !script.boxes().empty())
        *refusal = script.boxes()[0].message;
    return result;
}

// Selects entry `index` of `choice` and sends the event the user's choice sends.
inline void Choose(wxChoice* choice, int index) {
    choice->SetSelection(index);
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    event.SetInt(index);
    event.SetEventObject(choice);
    choice->ProcessWindowEvent(event);
}

// Names the EC key pair of the form "ec", ID "e1", and presses OK.
inline void SubmitEcKeyForm(CGenerateECKeyPairDlg& d) {
    wxDynamicCast(d.FindWindow(CGenerateECKeyPairDlg::ID_LABEL), wxTextCtrl)->SetValue("ec");
    wxDynamicCast(d.FindWindow(CGenerateECKeyPairDlg::ID_KEY_ID), wxTextCtrl)->SetValue("e1");
    Press(d, wxID_OK);
}

}  // namespace qorvtest
