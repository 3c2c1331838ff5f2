// The note that asks the user to press the device's button: the device holds a backup, a
// restore or a factory reset until its button is pressed, and the window cannot answer
// meanwhile.
#pragma once

#include <memory>
#include <wx/string.h>

class wxBusyInfo;
class wxWindow;

class ButtonPrompt {
public:
    // Shows `text` over `parent` for as long as the prompt lives; nothing when `needed` is
    // false (the device will not wait).
    ButtonPrompt(wxWindow* parent, const wxString& text, bool needed = true);
    ~ButtonPrompt();
    ButtonPrompt(const ButtonPrompt&) = delete;
    ButtonPrompt& operator=(const ButtonPrompt&) = delete;

private:
    std::unique_ptr<wxBusyInfo> m_note;
};
