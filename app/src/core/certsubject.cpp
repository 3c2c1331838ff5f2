#include "certsubject.h"

#include <wx/intl.h>

#include "cryptoutils.h"

namespace {

bool IsAsciiLetter(wxUniChar c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// countryName is a two-letter code (ISO 3166).
bool IsCountryCode(const wxString& code) {
    return code.length() == 2 && IsAsciiLetter(code[0]) && IsAsciiLetter(code[1]);
}

bool HasForbiddenCharacter(const SubjectFields& f) {
    for (const wxString* value : {&f.email, &f.commonName, &f.country, &f.organisation, &f.locality,
                                  &f.state, &f.orgUnit}) {
        if (value->find_first_of(",\\") != wxString::npos)
            return true;
    }
    return false;
}

void AddPart(wxString& subject, const char* name, const wxString& value) {
    if (!value.empty())
        subject << "," << name << "=" << value;
}

}  // namespace

wxString ComposeSubject(const SubjectFields& f, wxString& error) {
    error.clear();
    if (f.email.length() <= 2 || f.email.find('@') == wxString::npos)
        error = _("Invalid email address.");
    if (f.commonName.length() < 3)
        error = _("Invalid domain.");
    if (!IsCountryCode(f.country))
        error = _("The country code must be two letters.");
    if (HasForbiddenCharacter(f)) {
        error = _("Certificate fields cannot contain \",\" or \"\\\".");
        return wxEmptyString;
    }
    wxString subject = "CN=" + f.commonName + ",C=" + f.country + ",O=" + f.organisation;
    AddPart(subject, "L", f.locality);
    AddPart(subject, "ST", f.state);
    AddPart(subject, "OU", f.orgUnit);
    AddPart(subject, "emailAddress", f.email);
    // What the request writer refuses once the fields pass: an empty organisation, a value
    // longer than its field may be, or a character its string type cannot hold.
    if (error.empty())
        error = wxString::FromUTF8(CryptoUtils::SubjectProblem(subject.utf8_string()));
    return subject;
}
