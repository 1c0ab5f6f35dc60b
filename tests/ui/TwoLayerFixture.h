#pragma once
// A two-layer window as the launcher makes one: a translucent top window from a template of its
// own and a control layer carrying one image button, with the templates installed as resources.
#include <string_view>
#include <vector>

#include "platform/Resource.h"
#include "ui/TButton.h"
#include "ui/TranslucentDialog.h"

namespace uitest {

constexpr std::string_view kTop = "dialog 444 230 caption sysmenu \"Vantaris Online\"\n";
constexpr std::string_view kLayer = "dialog 10 10 popup\ncontrol BUTTON 1007 900 20 105 32 ownerdraw\n";

class ControlLayer : public CStandardDialog {
public:
    explicit ControlLayer(platform::CWnd* parent) : CStandardDialog(9102, 0, parent) {}
    void DoDataExchange() override { DDX_Control(1007, exit); }
    platform::BOOL OnInitDialog() override {
        CStandardDialog::OnInitDialog();
        exit.SetImages(6076, 6077, 6078, 6001, platform::TRUE, 0, 0, 1);
        return platform::TRUE;
    }
    platform::BOOL OnCommand(platform::WPARAM w, platform::LPARAM l) override {
        if (platform::LOWORD(w) == 1007) ++exitClicks;
        return CStandardDialog::OnCommand(w, l);
    }
    CTButton exit;
    int exitClicks = 0;
};

class TwoLayer : public CTranslucentDialog {
public:
    TwoLayer() : CTranslucentDialog(9156, nullptr) {}
    CStandardDialog* CreateStandardDialog() override { return new ControlLayer(this); }
    void InitChildren() override { ++initChildren; }
    platform::LRESULT WindowProc(platform::UINT m, platform::WPARAM w, platform::LPARAM l) override {
        if (m == platform::WM_CLOSE) {
            ++closes;
            layerShownAtClose = GetStandardDialog()->IsWindowVisible();
        }
        return CTranslucentDialog::WindowProc(m, w, l);
    }
    int initChildren = 0;
    int closes = 0;
    bool layerShownAtClose = false;  // whether the control layer still ran when the picture was closed
};

// Installs the built-in resources plus the two templates while it lives.
class TwoLayerTemplates {
public:
    TwoLayerTemplates() {
        previous_ = platform::SetResourceTable({});
        table_.assign(previous_.begin(), previous_.end());
        table_.push_back({"DIALOG", 9156, reinterpret_cast<const unsigned char*>(kTop.data()), kTop.size()});
        table_.push_back({"DIALOG", 9102, reinterpret_cast<const unsigned char*>(kLayer.data()), kLayer.size()});
        platform::SetResourceTable(table_);
    }
    ~TwoLayerTemplates() { platform::SetResourceTable(previous_); }

private:
    std::vector<platform::ResourceEntry> table_;
    std::span<const platform::ResourceEntry> previous_;
};

}  // namespace uitest
