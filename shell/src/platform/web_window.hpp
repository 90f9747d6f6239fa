// The main window: a native frame holding the web view with the page and its bridge.
#pragma once

#include <wx/frame.h>

#include <memory>

#include "platform/application.hpp"
#include "platform/bridge.hpp"
#include "platform/page_assets.hpp"

class wxWebView;

namespace vantorix::platform {

class WebWindow final : public wxFrame, public BridgeHost {
 public:
  WebWindow(const AppContext& context, std::shared_ptr<Bridge>& bridge);

  std::string current_url() override;
  void evaluate(const std::string& script) override;
  void post(std::function<void()> work) override;

 private:
  PageAssets assets_;
  wxWebView* view_ = nullptr;
};

}  // namespace vantorix::platform
