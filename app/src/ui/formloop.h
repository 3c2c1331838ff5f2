// A form whose values are refused only after it has closed (a key ID that names no key, or
// one the token already has) opens again holding what the user typed, instead of making the
// user type it all again.
#pragma once

#include <wx/defs.h>

// Shows `form` modally until the user cancels it or `use` is done with what was accepted.
// `use` returns true when the command has ended (done, failed or cancelled later on) and
// false when it refused a value of the form after telling the user why: the form then opens
// again with the values it holds. True when the form's values were used.
template <class Form, class Use>
bool ShowFormUntilUsed(Form& form, Use&& use) {
    while (form.ShowModal() == wxID_OK) {
        if (use())
            return true;
    }
    return false;
}
