// The X.509 subject of a certificate request, composed from the fields the user typed in
// CRequestCertDlg. The request writer reads the subject as comma-separated name=value
// pairs with '\' as its escape character, so neither may appear in a value.
#pragma once

#include <wx/string.h>

struct SubjectFields {
    wxString commonName;
    wxString organisation;
    wxString orgUnit;
    wxString state;
    wxString locality;
    wxString country;
    wxString email;
};

// "CN=...,C=...,O=..." followed by ",L=", ",ST=", ",OU=" and ",emailAddress=" parts for the
// fields that are not empty. `error` receives the message of the last rule the fields
// break, in the order e-mail address, common name, country code, forbidden characters;
// when they keep these, the request writer's objection to the subject (an empty value, one
// too long for its field, a character its string type cannot hold:
// CryptoUtils::SubjectProblem); empty when there is none. A forbidden character also empties
// the subject.
wxString ComposeSubject(const SubjectFields& fields, wxString& error);
