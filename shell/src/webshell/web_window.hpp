// The main window: a native frame holding the web view with the page and its bridge.
#pragma once

#include <wx/frame.h>

#include <memory>
#include <string>

#include "webshell/application.hpp"
#include "webshell/bridge.hpp"
#include "webshell/page_assets.hpp"

class wxWebView;

namespace vantorix::platform {

// The origin of the shell's own page: the embedded page's, or the development address's.
std::string page_origin(const AppContext& context);

class WebWindow final : public wxFrame, public BridgeHost {
 public:
  WebWindow(const AppContext& context, std::shared_ptr<Bridge> bridge);
  ~WebWindow() override;

  // False when the web view could not be made (no backend, or its creation failed): the
  // window then holds no page and must not be shown.
  bool has_view() const { return view_ != nullptr; }

  std::string current_url() override;
  void evaluate(const std::string& script) override;

 private:
  PageAssets assets_;
  std::shared_ptr<Bridge> bridge_;
  wxWebView* view_ = nullptr;
};

}  // namespace vantorix::platform
