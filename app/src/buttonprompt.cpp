/*
 * Shows a wxBusyInfo over `parent` asking for the device button; m_note owns it, and it closes
 * when the prompt is destroyed.
 */
#include "buttonprompt.h"

#include <wx/busyinfo.h>
#include <wx/translation.h>

ButtonPrompt::ButtonPrompt(wxWindow* parent, const wxString& text, bool needed) {
    if (needed)
        m_note = std::make_unique<wxBusyInfo>(
            wxBusyInfoFlags().Parent(parent).Title(_("Press the device button")).Label(text));
}

ButtonPrompt::~ButtonPrompt() = default;
