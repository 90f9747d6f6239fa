// The floor of the start-up benchmark: what the window and the web view cost bare. A frame
// of the shell's size with a wxWebView that loads the address it is given, and nothing else
// (no message handler, no settings, no companion). bench/shell_startup.py builds it.
// Usage: floor_window URL
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/webview.h>

class FloorApp final : public wxApp {
 public:
  bool OnInit() override {
    if (argc != 2) return false;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Vantorix");
    wxWebView::New(frame, wxID_ANY, argv[1]);
    frame->SetClientSize(frame->FromDIP(wxSize(1240, 860)));
    frame->Centre();
    frame->Show();
    return true;
  }
};

wxIMPLEMENT_APP(FloorApp);
