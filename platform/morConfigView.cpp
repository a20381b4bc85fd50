#include "platform/morConfigView.h"

#include <SDL.h>
#include <epoxy/gl.h>
#include <fontconfig/fontconfig.h>
#include <imgui/imgui.h>

#include "compat/d3d9/d3d9_window.h"
#include "compat/utf/utf.h"
#include "platform/morConfigProbe.h"
#include "platform/morImGuiRenderer.h"

namespace {

std::string utf8(const std::u16string& s) {
    return utf16ToUtf8(s);
}

// The texts the dialog can show, for the font atlas's glyph set.
const char16_t* const kTexts[] = {u"情報",
                                  u"ビデオ",
                                  u"コントローラ",
                                  u"ゲーム開始",
                                  u"キャンセル",
                                  u"使用するビデオカード",
                                  u"使用する解像度",
                                  u"テクスチャの圧縮を行う",
                                  u"フリップを行わない",
                                  u"互換モードでレンダリング",
                                  u"キーボード",
                                  u"設定",
                                  u"（コントローラ1として機能します）",
                                  u"なし",
                                  u"有効なグラフィックチップが見つかりません。",
                                  u"Direct3D9が見つかりません。",
                                  u"方向視点ボタン(アナログ)0123456789",
                                  u"キーボードの設定",
                                  u"コントローラの設定",
                                  u"入力方法の種類",
                                  u"キーボードはコントローラ1として機能します。",
                                  u"使用するコントローラ",
                                  u"使用するボタン\n(*印は必須ボタンです)",
                                  u"OK",
                                  u"ボタンの設定",
                                  u"「」として使用するキーボードのキーを押してください。",
                                  u"として使用するコントローラのボタンを押してください。",
                                  u"を使用しない場合、「このボタンを使わない」を押してください。",
                                  u"「コントローラを使わない」",
                                  u"(ボタン数が足りないコントローラなどは使用できません)",
                                  u"現在設定されているキーボタンコントローラ(ボタンが足りません)",
                                  u"unknown"};

// CR LF as ImGui's line break.
std::string lines(const std::u16string& s) {
    std::string out = utf8(s), r;
    for (char c : out)
        if (c != '\r') r.push_back(c);
    return r;
}

std::string fontPath() {
    std::string path;
    if (FcInit()) {
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("IPAGothic"));
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult res;
        FcPattern* match = FcFontMatch(nullptr, pattern, &res);
        FcChar8* file = nullptr;
        if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
            path = reinterpret_cast<char*>(file);
        if (match != nullptr) FcPatternDestroy(match);
        FcPatternDestroy(pattern);
    }
    return path;
}

}  // namespace

morConfigView::~morConfigView() {
    close();
}

bool morConfigView::open(const morMswConfigInfo& request, const char16_t* ini,
                         const morConfigVideoSystem& video, const morConfigInputSystem& input,
                         morConfigDevices* devices) {
    devices_ = devices;
    request_ = &request;
    ini_ = ini;
    video_ = &video;
    input_ = &input;
    result_ = MOR_CONFIG_CANCELLED;
    morConfigLoadAll(ini, request, video, input);

    IMGUI_CHECKVERSION();
    imgui_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImFontGlyphRangesBuilder ranges;
    ranges.AddRanges(io.Fonts->GetGlyphRangesDefault());
    for (const char16_t* t : kTexts) ranges.AddText(utf8(t).c_str());
    std::u16string all = morConfigReport(nullptr, request, morConfigSystemFacts{}, video, input);
    for (uint32_t i = 0; i < request.inputTypeCount; ++i) {
        all += request.inputTypes[i].name;
        for (uint32_t j = 0; j < request.inputTypes[i].buttonCount; ++j)
            all += request.inputTypes[i].buttons[j].name;
    }
    if (request.title != nullptr) all += request.title;
    for (const morConfigPad& p : input.pads) all += p.product;
    ranges.AddText(utf8(all).c_str());
    static ImVector<ImWchar> glyphs;
    glyphs.clear();
    ranges.BuildRanges(&glyphs);
    std::string path = fontPath();
    ImFont* font = path.empty()
                       ? nullptr
                       : io.Fonts->AddFontFromFileTTF(path.c_str(), 14.0f, nullptr, glyphs.Data);
    if (font == nullptr) io.Fonts->AddFontDefault();
    io.Fonts->Build();
    ImFont* f = io.Fonts->Fonts[0];
    unit_ = f->Ascent - f->Descent;
    if (unit_ < 8) unit_ = 16;
    ImGui::StyleColorsLight();

    int side = static_cast<int>(unit_ * 30);
    std::u16string title = request.title != nullptr ? request.title : u"";
    window_ = d3d9CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, side,
                               side, 0);
    if (window_ == nullptr || window_->window == nullptr) {
        close();
        return false;
    }
    gl_ = SDL_GL_CreateContext(window_->window);
    if (gl_ == nullptr) {
        close();
        return false;
    }
    SDL_GL_MakeCurrent(window_->window, gl_);
    renderer_ = morImGuiRendererCreate();
    if (renderer_ == nullptr) {
        close();
        return false;
    }
    open_ = true;
    wantTab_ = 0;
    return true;
}

void morConfigView::close() {
    if (renderer_ != nullptr) {
        SDL_GL_MakeCurrent(window_->window, gl_);
        morImGuiRendererDestroy(renderer_);
        renderer_ = nullptr;
    }
    if (gl_ != nullptr) {
        SDL_GL_DeleteContext(gl_);
        gl_ = nullptr;
    }
    if (window_ != nullptr) {
        if (window_->window != nullptr) SDL_HideWindow(window_->window);
        d3d9DestroyWindow(window_);
        window_ = nullptr;
    }
    if (imgui_ != nullptr) {
        ImGui::DestroyContext(imgui_);
        imgui_ = nullptr;
    }
    open_ = false;
}

uint32_t morConfigView::windowId() const {
    return window_ != nullptr && window_->window != nullptr ? SDL_GetWindowID(window_->window) : 0;
}

void morConfigView::selectTab(int tab) {
    wantTab_ = tab;
}

bool morConfigView::itemCentre(const std::string& label, float* x, float* y) const {
    auto it = items_.find(label);
    if (it == items_.end()) return false;
    *x = it->second.first;
    *y = it->second.second;
    return true;
}

bool morConfigView::frame() {
    if (!open_) return false;
    ImGui::SetCurrentContext(imgui_);
    ImGuiIO& io = ImGui::GetIO();
    uint32_t id = windowId();
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT: open_ = false; break;
            case SDL_WINDOWEVENT:
                if (e.window.windowID == id && e.window.event == SDL_WINDOWEVENT_CLOSE)
                    open_ = false;
                break;
            case SDL_MOUSEMOTION:
                if (e.motion.windowID == id)
                    io.MousePos =
                        ImVec2(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y));
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                if (e.button.windowID == id && e.button.button >= 1 && e.button.button <= 3) {
                    io.MousePos =
                        ImVec2(static_cast<float>(e.button.x), static_cast<float>(e.button.y));
                    int b = e.button.button == SDL_BUTTON_LEFT    ? 0
                            : e.button.button == SDL_BUTTON_RIGHT ? 1
                                                                  : 2;
                    io.MouseDown[b] = e.type == SDL_MOUSEBUTTONDOWN;
                }
                break;
            default: break;
        }
    }
    if (!open_) {
        close();
        return false;
    }
    draw();
    return open_;
}

void morConfigView::button(const std::string& label, bool* pressed) {
    *pressed = ImGui::Button(label.c_str(), ImVec2(unit_ * 54 / 8, unit_ * 2));
    ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    items_[label] = {(a.x + b.x) / 2, (a.y + b.y) / 2};
}

void morConfigView::infoTab() {
    ImVec2 size(-1, unit_ * 30 - unit_ * 5.5f);
    ImGui::InputTextMultiline("##report", report_.data(), report_.size() + 1, size,
                              ImGuiInputTextFlags_ReadOnly);
}

void morConfigView::videoTab() {
    morMswVideoSetting* s = request_->video;
    ImGui::BeginDisabled(!videoTab_.enabled);
    ImGui::TextUnformatted(utf8(u"使用するビデオカード").c_str());
    std::string current = videoTab_.enabled && s->adapter < video_->adapters.size()
                              ? video_->adapters[s->adapter].description
                              : "";
    ImGui::SetNextItemWidth(-1);
    if (ImGui::BeginCombo("##adapter", current.c_str())) {
        for (uint32_t a : videoTab_.adapters)
            if (ImGui::Selectable(video_->adapters[a].description.c_str(), a == s->adapter))
                morConfigVideoSelectAdapter(&videoTab_, *video_, *request_, s, a);
        ImGui::EndCombo();
    }
    ImGui::TextUnformatted(utf8(u"使用する解像度").c_str());
    std::string mode = videoTab_.modeSelection < videoTab_.modeTexts.size()
                           ? utf8(videoTab_.modeTexts[videoTab_.modeSelection])
                           : "";
    ImGui::SetNextItemWidth(-1);
    if (ImGui::BeginCombo("##mode", mode.c_str())) {
        for (uint32_t i = 0; i < videoTab_.modeTexts.size(); ++i)
            if (ImGui::Selectable(utf8(videoTab_.modeTexts[i]).c_str(),
                                  i == videoTab_.modeSelection))
                morConfigVideoSelectMode(&videoTab_, *video_, *request_, s, i);
        ImGui::EndCombo();
    }
    const struct {
        const char16_t* text;
        uint32_t flag;
    } boxes[] = {{u"テクスチャの圧縮を行う", MOR_VIDEO_COMPRESS},
                 {u"フリップを行わない", MOR_VIDEO_NOFLIP},
                 {u"互換モードでレンダリング", MOR_VIDEO_COMPATIBLE}};
    for (const auto& b : boxes) {
        bool on = (s->flags & b.flag) != 0;
        ImGui::BeginDisabled(b.flag == MOR_VIDEO_COMPRESS && !videoTab_.compressEnabled);
        std::string label = utf8(b.text);
        if (ImGui::Checkbox(label.c_str(), &on)) s->flags ^= b.flag;
        ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
        items_[label] = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2};
        ImGui::EndDisabled();
    }
    ImGui::EndDisabled();
}

void morConfigView::padTab() {
    const morMswInputSetting& s = *request_->input;
    ImGui::TextUnformatted(utf8(u"キーボード").c_str());
    ImGui::SameLine();
    ImGui::PushID(-1);
    if (ImGui::SmallButton(utf8(u"設定").c_str())) {
        settings_ = std::make_unique<morConfigSettings>(*request_, -1);
        openSettings_ = true;
    }
    ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
    items_["keyboard"] = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2};
    ImGui::PopID();
    ImGui::TextUnformatted(utf8(u"（コントローラ1として機能します）").c_str());
    for (uint32_t i = 0; i < request_->padCount && i < MOR_INPUT_PADS; ++i) {
        ImGui::PushID(static_cast<int>(i));
        ImGui::TextUnformatted(
            utf8(u"コントローラ" + std::u16string(1, static_cast<char16_t>(u'1' + i))).c_str());
        ImGui::SameLine();
        int32_t p = (s.padPresent[i] & 1) ? morConfigFindPad(*input_, s.padInstance[i]) : -1;
        std::string name = utf8(p >= 0 ? input_->pads[p].product : u"なし");
        ImGui::SetNextItemWidth(unit_ * 14);
        ImGui::InputText("##pad", name.data(), name.size() + 1, ImGuiInputTextFlags_ReadOnly);
        ImGui::SameLine();
        if (ImGui::SmallButton(utf8(u"設定").c_str())) {
            settings_ = std::make_unique<morConfigSettings>(*request_, static_cast<int32_t>(i));
            openSettings_ = true;
        }
        ImGui::PopID();
    }
}

void morConfigView::draw() {
    ImGuiIO& io = ImGui::GetIO();
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window_->window, &w, &h);
    io.DisplaySize = ImVec2(static_cast<float>(w), static_cast<float>(h));
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin(
        "##config", nullptr,
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    float margin = unit_ / 2;
    ImGui::SetCursorPos(ImVec2(margin, margin));
    int tab = -1;
    if (ImGui::BeginTabBar("##tabs")) {
        struct Tab {
            const char16_t* name;
            bool present;
        } tabs[] = {{u"情報", true},
                    {u"ビデオ", request_->video != nullptr},
                    {u"コントローラ", request_->input != nullptr}};
        for (int i = 0; i < 3; ++i) {
            if (!tabs[i].present) continue;
            ImGuiTabItemFlags flags = wantTab_ == i ? ImGuiTabItemFlags_SetSelected : 0;
            if (ImGui::BeginTabItem(utf8(tabs[i].name).c_str(), nullptr, flags)) {
                tab = i;
                if (shownTab_ != i) {
                    shownTab_ = i;
                    if (i == 0)
                        report_ = utf8(morConfigReport(
                            nullptr, *request_, morConfigGetSystemFacts(), *video_, *input_));
                    if (i == 1)
                        videoTab_ = morConfigVideoTabShow(*video_, *request_, *request_->video);
                }
                if (i == 0) infoTab();
                if (i == 1) videoTab();
                if (i == 2) padTab();
                ImGui::EndTabItem();
            }
        }
        ImGui::EndTabBar();
    }
    wantTab_ = -1;
    (void)tab;
    ImGui::SetCursorPos(ImVec2(io.DisplaySize.x - 2 * (unit_ * 54 / 8) - margin * 2,
                               io.DisplaySize.y - unit_ * 2 - margin));
    bool start = false, cancel = false;
    button(utf8(u"ゲーム開始"), &start);
    ImGui::SameLine();
    button(utf8(u"キャンセル"), &cancel);
    settingsWindow();
    ImGui::End();
    ImGui::Render();
    SDL_GL_MakeCurrent(window_->window, gl_);
    glViewport(0, 0, w, h);
    glClearColor(0.94f, 0.94f, 0.94f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    morImGuiRendererDraw(renderer_, ImGui::GetDrawData());
    if (capture_ != nullptr) {
        capture_->assign(static_cast<size_t>(w) * h * 4, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, capture_->data());
        captureWidth_ = w;
        captureHeight_ = h;
    }
    SDL_GL_SwapWindow(window_->window);
    if (start) {
        result_ = morConfigStart(ini_, *request_, *video_, *input_);
        open_ = false;
    }
    if (cancel) open_ = false;
    if (!open_) close();
}

void morConfigView::startCapture(morConfigCaptureKind kind, uint32_t button) {
    captureKind_ = kind;
    captureButton_ = button;
    const morMswInputSetting& s = settings_->copy;
    int32_t slot = settings_->slot;
    if (kind == morConfigCaptureKind::key) {
        captureChoice_ = static_cast<int32_t>(s.keys[button]);
    } else if (kind == morConfigCaptureKind::padButton) {
        captureChoice_ = static_cast<int32_t>(s.padButtons[slot][button]);
    } else {
        captureChoice_ =
            (s.padPresent[slot] & 1) ? morConfigFindPad(*input_, s.padInstance[slot]) : -1;
    }
    lastPoll_ = SDL_GetTicks();
    if (devices_ != nullptr) {
        uint8_t keys[256];
        morConfigReadKeyboard(devices_, keys);
        keyCapture_.start(keys);
        std::vector<morConfigPadReading> all(devices_->pads.size());
        for (uint32_t i = 0; i < all.size(); ++i) morConfigReadPad(devices_, i, &all[i]);
        choiceCapture_.start(all);
        int32_t p = slot >= 0 && (s.padPresent[slot] & 1)
                        ? morConfigFindPad(*input_, s.padInstance[slot])
                        : -1;
        padCapture_.start(p >= 0 && static_cast<size_t>(p) < all.size() ? all[p]
                                                                        : morConfigPadReading{});
    }
    openCapture_ = true;
}

void morConfigView::pollCapture() {
    if (devices_ == nullptr || SDL_GetTicks() - lastPoll_ < 100) return;
    lastPoll_ = SDL_GetTicks();
    const morMswInputSetting& s = settings_->copy;
    int32_t slot = settings_->slot;
    if (captureKind_ == morConfigCaptureKind::key) {
        uint8_t keys[256];
        morConfigReadKeyboard(devices_, keys);
        if (keyCapture_.tick(keys)) captureChoice_ = static_cast<int32_t>(keyCapture_.choice);
        return;
    }
    std::vector<morConfigPadReading> all(devices_->pads.size());
    for (uint32_t i = 0; i < all.size(); ++i) morConfigReadPad(devices_, i, &all[i]);
    if (captureKind_ == morConfigCaptureKind::controller) {
        if (choiceCapture_.tick(*input_, all)) captureChoice_ = choiceCapture_.choice;
        return;
    }
    int32_t p = (s.padPresent[slot] & 1) ? morConfigFindPad(*input_, s.padInstance[slot]) : -1;
    if (p >= 0 && static_cast<size_t>(p) < all.size() && padCapture_.tick(input_->pads[p], all[p]))
        captureChoice_ = static_cast<int32_t>(padCapture_.choice);
}

void morConfigView::settingsWindow() {
    if (openSettings_) {
        ImGui::OpenPopup("##settings");
        openSettings_ = false;
    }
    ImGui::SetNextWindowSize(ImVec2(unit_ * 28, 0));
    if (!ImGui::BeginPopupModal("##settings", nullptr,
                                ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize))
        return;
    morConfigSettings& st = *settings_;
    int32_t slot = st.slot;
    std::u16string caption =
        slot < 0
            ? std::u16string(u"キーボードの設定")
            : u"コントローラ" + std::u16string(1, static_cast<char16_t>(u'1' + slot)) + u"の設定";
    ImGui::TextUnformatted(utf8(caption).c_str());
    ImGui::Separator();
    if (request_->inputTypeCount >= 2) {
        ImGui::TextUnformatted(utf8(u"入力方法の種類").c_str());
        uint32_t current = slot < 0 ? st.copy.keyType : st.copy.padType[slot];
        if (ImGui::BeginCombo("##type", utf8(st.type().name).c_str())) {
            for (uint32_t t = 0; t < request_->inputTypeCount; ++t)
                if (ImGui::Selectable(utf8(request_->inputTypes[t].name).c_str(), t == current) &&
                    t != current)
                    st.chooseType(t);
            ImGui::EndCombo();
        }
    }
    if (slot < 0) {
        ImGui::TextUnformatted(utf8(u"キーボードはコントローラ1として機能します。").c_str());
    } else {
        ImGui::TextUnformatted(utf8(u"使用するコントローラ").c_str());
        int32_t p = (st.copy.padPresent[slot] & 1)
                        ? morConfigFindPad(*input_, st.copy.padInstance[slot])
                        : -1;
        std::string name = utf8(p >= 0 ? input_->pads[p].product : u"なし");
        ImGui::SetNextItemWidth(unit_ * 18);
        ImGui::InputText("##padname", name.data(), name.size() + 1, ImGuiInputTextFlags_ReadOnly);
        ImGui::SameLine();
        if (ImGui::Button(utf8(u"設定").c_str())) startCapture(morConfigCaptureKind::controller, 0);
    }
    ImGui::TextUnformatted(utf8(u"使用するボタン\n(*印は必須ボタンです)").c_str());
    const morMswInputTypeEntry& type = st.type();
    bool device =
        slot < 0 ? (devices_ != nullptr && devices_->keyboard != nullptr) || devices_ == nullptr
                 : true;
    if (ImGui::BeginTable("##rows", 4)) {
        for (uint32_t i = 0; i < type.buttonCount && i < MOR_INPUT_BUTTONS; ++i) {
            ImGui::TableNextColumn();
            ImGui::PushID(static_cast<int>(i));
            bool enabled = device && st.rowEnabled(*input_, i);
            ImGui::BeginDisabled(!enabled);
            std::u16string label = type.buttons[i].name;
            if ((type.buttons[i].flags & MOR_BUTTON_OPTIONAL) == 0) label += u"*";
            std::string l8 = utf8(label);
            if (ImGui::Button(l8.c_str(), ImVec2(-1, 0)))
                startCapture(slot < 0 ? morConfigCaptureKind::key : morConfigCaptureKind::padButton,
                             i);
            ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
            items_["row" + std::to_string(i)] = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2};
            ImGui::TableNextColumn();
            std::u16string value = !enabled ? u"なし"
                                   : slot < 0
                                       ? morConfigKeyName(*input_, st.copy.keys[i])
                                       : morConfigPadCodeText(st.copy.padButtons[slot][i],
                                                              st.copy.padAnalog[slot][i] & 1);
            std::string v8 = utf8(value);
            ImGui::SetNextItemWidth(-1);
            ImGui::InputText("##value", v8.data(), v8.size() + 1, ImGuiInputTextFlags_ReadOnly);
            ImGui::EndDisabled();
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    bool ok = false, cancel = false;
    button("OK", &ok);
    ImGui::SameLine();
    button(utf8(u"キャンセル") + "##settings", &cancel);
    captureWindow();
    if (ok) st.ok();
    if (ok || cancel) {
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
    if (ok || cancel) settings_.reset();
}

void morConfigView::captureWindow() {
    if (openCapture_) {
        ImGui::OpenPopup("##capture");
        openCapture_ = false;
    }
    if (!ImGui::BeginPopupModal("##capture", nullptr,
                                ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize))
        return;
    pollCapture();
    morConfigCaptureView v =
        morConfigCaptureDescribe(*request_, settings_->copy, *input_, captureKind_,
                                 settings_->slot < 0 ? 0u : static_cast<uint32_t>(settings_->slot),
                                 captureButton_, captureChoice_);
    ImGui::TextUnformatted(utf8(v.caption).c_str());
    ImGui::Separator();
    ImGui::TextUnformatted(lines(v.message).c_str());
    ImGui::TextUnformatted(utf8(v.label).c_str());
    std::string current = utf8(v.current);
    ImGui::InputText("##current", current.data(), current.size() + 1, ImGuiInputTextFlags_ReadOnly);
    bool clear = false, ok = false, cancel = false;
    if (!v.clearText.empty()) {
        clear = ImGui::Button(utf8(v.clearText).c_str());
    }
    ImGui::BeginDisabled(!v.okEnabled);
    button("OK##capture", &ok);
    ImGui::EndDisabled();
    ImGui::SameLine();
    button(utf8(u"キャンセル") + "##capture", &cancel);
    if (clear) captureChoice_ = captureKind_ == morConfigCaptureKind::controller ? -1 : 0;
    if (ok) {
        uint32_t slot = settings_->slot < 0 ? 0u : static_cast<uint32_t>(settings_->slot);
        morConfigCaptureOk(*request_, &settings_->copy, *input_, captureKind_, slot, captureButton_,
                           captureChoice_);
    }
    if (ok || cancel) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

bool morConfigView::screenshot(std::vector<uint8_t>* rgba, int* width, int* height) {
    if (!open_) return false;
    std::vector<uint8_t> flipped;
    capture_ = &flipped;
    captureWidth_ = captureHeight_ = 0;
    draw();
    capture_ = nullptr;
    int w = captureWidth_, h = captureHeight_;
    if (w <= 0 || h <= 0 || flipped.size() != static_cast<size_t>(w) * h * 4) return false;
    rgba->resize(flipped.size());
    for (int y = 0; y < h; ++y)
        std::copy(flipped.begin() + static_cast<ptrdiff_t>(h - 1 - y) * w * 4,
                  flipped.begin() + static_cast<ptrdiff_t>(h - y) * w * 4,
                  rgba->begin() + static_cast<ptrdiff_t>(y) * w * 4);
    *width = w;
    *height = h;
    return true;
}
