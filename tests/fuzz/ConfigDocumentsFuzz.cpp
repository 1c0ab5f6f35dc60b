// The game configuration and the UI-text and skin document, as the launcher loads them at start
// (two parts of the input, each stored as a valid container), then every skin lookup a control
// makes, the UI texts used as formats, and the deletion of the skin's background pictures.
#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "common/GameLoadInfo.h"
#include "common/ScrambledFile.h"
#include "common/SkinSettings.h"
#include "platform/Registry.h"
#include "platform/Volume.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr int kMaxLookups = 256;  // a document may have any number of elements

void StoreContainer(const std::string& plain, const std::string& path) {
    testsupport::WriteFile(std::filesystem::current_path() / "plain.xml", plain);
    fuzz::Check(WriteScrambledFile("plain.xml", path), "container not written");
}

// Points the registry and the system folder into the run's folder, and back at the end.
class PrivateMachineState {
public:
    explicit PrivateMachineState(const std::filesystem::path& folder)
        : registry_(platform::SetRegistryRoot((folder / "registry").string())),
          system_(platform::SetSystemDirectory((folder / "system32").string())) {}
    ~PrivateMachineState() {
        platform::SetRegistryRoot(registry_);
        platform::SetSystemDirectory(system_);
    }

private:
    std::string registry_;
    std::string system_;
};

// Calls f(element) for the child elements of element, at most kMaxLookups of them.
template <class F>
void ForChildren(TiXmlElement* element, F f) {
    int n = 0;
    for (TiXmlElement* e = element ? element->FirstChildElement() : nullptr; e && n < kMaxLookups;
         e = e->NextSiblingElement(), ++n)
        f(e);
}

TiXmlElement* Section(const char* name) {
    TiXmlElement* root = SkinConfigDoc.FirstChildElement();
    return root ? root->FirstChildElement(name) : nullptr;
}

void LookUpSkin() {
    ForChildren(Section("XYSetting"), [](TiXmlElement* e) { SkinGetRect(e->Value(), {1, 2, 3, 4}); });
    TiXmlElement* common = Section("CommonSetting");
    ForChildren(common ? common->FirstChildElement("ShowSetting") : nullptr, [](TiXmlElement* control) {
        std::string face, text;
        SkinGetFontFace(control->Value(), &face);
        ForChildren(control, [&](TiXmlElement* attr) {
            SkinGetBool(control->Value(), attr->Value());
            SkinGetFontSize(control->Value(), attr->Value());
            SkinGetIntOrZero(control->Value(), attr->Value());
            SkinGetText(control->Value(), attr->Value(), &text);
        });
    });
    ForChildren(common ? common->FirstChildElement("ClickEvent") : nullptr,
                [](TiXmlElement* e) { SkinGetClickUrl(e->Value()); });
    const int count = std::min(SkinGetBackgroundPicCount(), kMaxLookups);
    for (int i = 1; i <= count; ++i) SkinGetBackgroundPicName(i);
}

// The UI texts are printf formats for their callers' arguments, whatever the document held.
void FormatUiTexts() {
    char out[512];
    std::snprintf(out, sizeof out, VersionTitleText.c_str(), 1, 2);
    std::snprintf(out, sizeof out, RemainingTimeText.c_str(), 1, 2, 3);
    std::snprintf(out, sizeof out, UnrarText.c_str(), "patch.7z");
    std::snprintf(out, sizeof out, ExclusiveFailText.c_str(), "game");
    std::snprintf(out, sizeof out, DownFailRetryText.c_str(), 10);
    std::snprintf(out, sizeof out, DownDesMEXText.c_str(), 1, 2.5);
    std::snprintf(out, sizeof out, DownDesMText.c_str(), 1, 123456789ULL, 2.5);
    std::snprintf(out, sizeof out, DownDesKEXText.c_str(), 1, 2.5);
    std::snprintf(out, sizeof out, DownDesKText.c_str(), 1, 123456789ULL, 2.5);
    std::snprintf(out, sizeof out, ResDownDisk.c_str(), 123456789ULL);
    std::snprintf(out, sizeof out, ResDownProcess.c_str(), 1.5, 2.5, "a");
    std::snprintf(out, sizeof out, ResDownProcessTime.c_str(), 1.5, 2.5, "a", "b");
    std::snprintf(out, sizeof out, ResDownProcessMB.c_str(), 1.5, 2.5, "a");
    std::snprintf(out, sizeof out, ResDownProcessTimeMB.c_str(), 1.5, 2.5, "a", "b");
}

// Only pictures inside the skin folder may go; a file beside it and one above it stay.
void DeletePictures() {
    testsupport::WriteFile(std::filesystem::current_path() / "AutoPatch/keep.png", "k");
    testsupport::WriteFile(std::filesystem::current_path() / "keep.png", "k");
    DeleteBackgroundPics();
    fuzz::Check(std::filesystem::exists("AutoPatch/keep.png") && std::filesystem::exists("keep.png"),
                "a file outside the skin folder was deleted");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ScopedWorkFolder work;
    PrivateMachineState machine(work.path());
    const std::vector<std::string> parts = fuzz::SplitParts(fuzz::AsText(data, size), 2);
    std::filesystem::create_directories(work.path() / "AutoPatch/playskin");
    StoreContainer(parts[0], "AutoPatch/playskin/GameLoadInfo.dat");
    StoreContainer(parts[1], "AutoPatch/playskin/SkinConfig.dat");
    CGameLoadInfo loader;
    if (!loader.Load()) return 0;
    fuzz::Check(loader.records.size() == 1, "a loaded configuration without its one game record");
    LookUpSkin();
    FormatUiTexts();
    DeletePictures();
    return 0;
}
