// The configuration dialog's window over Dear ImGui: the tabs "情報", "ビデオ"
// and "コントローラ" and the buttons "ゲーム開始" and "キャンセル", drawn in
// IPAGothic on its own OpenGL window. The model does all the work; this only
// shows it and forwards clicks. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/morConfigModel.h"

struct SDL_Window;
struct ImGuiContext;
struct morImGuiRenderer;
struct morConfigDevices;

class morConfigView {
public:
    morConfigView() = default;
    morConfigView(const morConfigView&) = delete;
    morConfigView& operator=(const morConfigView&) = delete;
    ~morConfigView();

    // Loads the settings and opens the window; false when it cannot be made.
    // The devices (may be null) feed the capture windows.
    bool open(const morMswConfigInfo& request, const char16_t* ini,
              const morConfigVideoSystem& video, const morConfigInputSystem& input,
              morConfigDevices* devices = nullptr);
    // Handles the pending events and draws once; false once the dialog closed.
    bool frame();
    uint32_t result() const { return result_; }
    // 0 information, 1 video, 2 controllers (when present).
    void selectTab(int tab);
    // Centre of the last drawn button or check box with that UTF-8 label.
    bool itemCentre(const std::string& label, float* x, float* y) const;
    // The window's pixels, top row first, RGBA.
    bool screenshot(std::vector<uint8_t>* rgba, int* width, int* height);
    uint32_t windowId() const;
    // The layout unit: the dialog font's line height in pixels.
    float unit() const { return unit_; }
    void close();

private:
    void draw();
    void button(const std::string& label, bool* pressed);
    void infoTab();
    void videoTab();
    void padTab();
    void settingsWindow();
    void captureWindow();
    void startCapture(morConfigCaptureKind kind, uint32_t button);
    void pollCapture();

    const morMswConfigInfo* request_ = nullptr;
    const char16_t* ini_ = nullptr;
    const morConfigVideoSystem* video_ = nullptr;
    const morConfigInputSystem* input_ = nullptr;
    HWND window_ = nullptr;
    void* gl_ = nullptr;
    ImGuiContext* imgui_ = nullptr;
    morImGuiRenderer* renderer_ = nullptr;
    bool open_ = false;
    uint32_t result_ = MOR_CONFIG_CANCELLED;
    int wantTab_ = 0;
    int shownTab_ = -1;
    float unit_ = 0;
    std::string report_;
    morConfigVideoTab videoTab_;
    std::map<std::string, std::pair<float, float>> items_;
    morConfigDevices* devices_ = nullptr;
    std::unique_ptr<morConfigSettings> settings_;
    bool openSettings_ = false, openCapture_ = false, capturing_ = false;
    morConfigCaptureKind captureKind_ = morConfigCaptureKind::key;
    uint32_t captureButton_ = 0;
    int32_t captureChoice_ = -1;
    uint32_t lastPoll_ = 0;
    morConfigKeyCapture keyCapture_;
    morConfigPadCapture padCapture_;
    morConfigChoiceCapture choiceCapture_;
    std::vector<uint8_t>* capture_ = nullptr;
    int captureWidth_ = 0, captureHeight_ = 0;
};
