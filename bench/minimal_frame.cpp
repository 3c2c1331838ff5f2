// The reference for the start-up benchmark: the smallest toolkit program whose frame shows
// one line of text. Showing any text starts the font system, as every real window does.
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/stattext.h>

class MinimalApp : public wxApp {
public:
    bool OnInit() override {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Minimal");
        new wxStaticText(frame, wxID_ANY, "One line of text");
        frame->Show(true);
        return true;
    }
};

wxIMPLEMENT_APP(MinimalApp);
