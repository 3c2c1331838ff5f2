// The reference for the start-up benchmark: the smallest toolkit program that shows a frame.
#include <wx/app.h>
#include <wx/frame.h>

class MinimalApp : public wxApp {
public:
    bool OnInit() override {
        (new wxFrame(nullptr, wxID_ANY, "Minimal"))->Show(true);
        return true;
    }
};

wxIMPLEMENT_APP(MinimalApp);
