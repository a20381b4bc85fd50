// The start-up's waiting window: the game's caption, one line of text and,
// while waiting for the peer, a cancel button; drawn with Dear ImGui on a
// small GL window, with the platform's Japanese font.
#include <SDL.h>
#include <epoxy/gl.h>
#include <fontconfig/fontconfig.h>
#include <imgui/imgui.h>

#include <cfloat>
#include <string>

#include "app/Lounge.h"
#include "compat/d3d9/d3d9_window.h"
#include "compat/utf/utf.h"
#include "platform/morImGuiRenderer.h"

// Owns the ImGui context, the window, the GL context and the renderer. loungeDialogCreate fills
// them in that order and deletes the object when a step fails, so the destructor has to cope with
// a half-built dialog and tests each pointer.
class app_detail::LoungeDialog {
public:
    ImGuiContext* imgui = nullptr;
    HWND window = nullptr;
    SDL_GLContext gl = nullptr;
    morImGuiRenderer* renderer = nullptr;
    std::string text;
    std::string cancelLabel;
    bool cancel = false;
    // Height of a text line in pixels; the window size, margins and button are multiples of it, so
    // the layout follows the font that was found.
    float unit = 16;

    ~LoungeDialog() {
        if (renderer != nullptr) {
            // The renderer is made last, so when it exists the window and the GL context do too.
            // Its destruction needs that context current, and therefore comes before the context
            // is deleted.
            SDL_GL_MakeCurrent(window->window, gl);
            morImGuiRendererDestroy(renderer);
        }
        if (gl != nullptr) SDL_GL_DeleteContext(gl);
        if (window != nullptr) {
            if (window->window != nullptr) SDL_HideWindow(window->window);
            d3d9DestroyWindow(window);
        }
        if (imgui != nullptr) ImGui::DestroyContext(imgui);
    }
};

namespace {

// Gives the file of the installed font that Fontconfig finds closest to the name, which may be a
// different font. The path is empty when Fontconfig cannot start or finds no file.
std::string fontPath() {
    std::string path;
    if (!FcInit()) return path;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("IPAGothic"));
    // Fontconfig expects both substitutions to be applied to a pattern before it is matched.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult res;
    FcPattern* match = FcFontMatch(nullptr, pattern, &res);
    FcChar8* file = nullptr;
    // The file name belongs to the matched pattern, so it is copied into path before the pattern
    // is destroyed.
    if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
        path = reinterpret_cast<char*>(file);
    if (match != nullptr) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return path;
}

}  // namespace

app_detail::LoungeDialog* app_detail::loungeDialogCreate(const char16_t* text, bool cancel) {
    auto* d = new LoungeDialog();
    d->text = utf16ToUtf8(text);
    d->cancelLabel = utf16ToUtf8(u"キャンセル");
    d->cancel = cancel;
    d->imgui = ImGui::CreateContext();
    ImGui::SetCurrentContext(d->imgui);
    ImGuiIO& io = ImGui::GetIO();
    // Without file names ImGui writes no settings or log file to the working directory.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // The atlas gets the default range and the characters of the two texts, instead of the
    // thousands of glyphs in a Japanese font.
    ImFontGlyphRangesBuilder ranges;
    ranges.AddRanges(io.Fonts->GetGlyphRangesDefault());
    ranges.AddText(d->text.c_str());
    ranges.AddText(d->cancelLabel.c_str());
    // ImGui keeps a pointer to the ranges and not a copy, so they have to outlive the call that
    // adds the font. Being static, the vector is shared by successive dialogs and is cleared
    // before it is filled.
    static ImVector<ImWchar> glyphs;
    glyphs.clear();
    ranges.BuildRanges(&glyphs);
    const std::string path = fontPath();
    ImFont* font = path.empty()
                       ? nullptr
                       : io.Fonts->AddFontFromFileTTF(path.c_str(), 14.0f, nullptr, glyphs.Data);
    // Keeps the window usable without a font file, although the built-in font has no Japanese
    // glyphs.
    if (font == nullptr) io.Fonts->AddFontDefault();
    io.Fonts->Build();
    ImFont* f = io.Fonts->Fonts[0];
    // ImGui stores Descent as a negative number, so subtracting it adds: 12 and -2 make 14.
    d->unit = f->Ascent - f->Descent;
    if (d->unit < 8) d->unit = 16;
    ImGui::StyleColorsLight();
    // No frame has begun, so the font is asked directly.
    const float width =
        f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, d->text.c_str()).x + d->unit * 3;
    // A unit of 14 gives 84 pixels with the button, which ends at 4.8 units, and 49 without it.
    const float height = d->unit * (cancel ? 6 : 3.5f);
    d->window = d3d9CreateWindow(u"Orvandel", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                 static_cast<int32_t>(width), static_cast<int32_t>(height), 0);
    // The wrapper and the SDL window inside it are tested separately, since the rest of the code
    // uses the inner one.
    if (d->window == nullptr || d->window->window == nullptr) {
        delete d;
        return nullptr;
    }
    d->gl = SDL_GL_CreateContext(d->window->window);
    if (d->gl == nullptr) {
        delete d;
        return nullptr;
    }
    // The renderer is created with the new context current, as its GL calls need one.
    SDL_GL_MakeCurrent(d->window->window, d->gl);
    d->renderer = morImGuiRendererCreate();
    if (d->renderer == nullptr) {
        delete d;
        return nullptr;
    }
    SDL_RaiseWindow(d->window->window);
    return d;
}

bool app_detail::loungeDialogFrame(LoungeDialog* d) {
    if (d == nullptr) return true;
    ImGui::SetCurrentContext(d->imgui);
    ImGuiIO& io = ImGui::GetIO();
    const uint32_t id = SDL_GetWindowID(d->window->window);
    // Once false it stays false, but the queue is still emptied and the frame drawn before the
    // result is returned.
    bool open = true;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT: open = false; break;
            case SDL_WINDOWEVENT:
                // The close box counts when the dialog can be cancelled; otherwise this case
                // leaves open as it was. SDL_QUIT above counts either way.
                if (e.window.windowID == id && e.window.event == SDL_WINDOWEVENT_CLOSE)
                    open = d->cancel ? false : open;
                break;
            case SDL_MOUSEMOTION:
                io.MousePos =
                    ImVec2(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y));
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                if (e.button.button == SDL_BUTTON_LEFT) {
                    // The position is taken from the click as well, so a press without a preceding
                    // motion event still lands on the right spot.
                    io.MousePos =
                        ImVec2(static_cast<float>(e.button.x), static_cast<float>(e.button.y));
                    io.MouseDown[0] = e.type == SDL_MOUSEBUTTONDOWN;
                }
                break;
            case SDL_KEYDOWN:
                if (d->cancel && e.key.keysym.sym == SDLK_ESCAPE) open = false;
                break;
            default: break;
        }
    }
    SDL_GL_MakeCurrent(d->window->window, d->gl);
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(d->window->window, &w, &h);
    io.DisplaySize = ImVec2(static_cast<float>(w), static_cast<float>(h));
    // A nominal step: ImGui wants a positive value, and the dialog has nothing that depends on
    // real time.
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    // The ImGui window covers the whole drawable area and has no decoration, so its contents look
    // like those of the window itself.
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin(
        "##lounge", nullptr,
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    ImGui::SetCursorPos(ImVec2(d->unit, d->unit));
    ImGui::TextUnformatted(d->text.c_str());
    if (d->cancel) {
        // Six units wide and centred: with a unit of 14 and a width of 200 the button starts at
        // 58.
        const float bw = d->unit * 6;
        ImGui::SetCursorPos(ImVec2((io.DisplaySize.x - bw) / 2, d->unit * 3));
        if (ImGui::Button(d->cancelLabel.c_str(), ImVec2(bw, d->unit * 1.8f))) open = false;
    }
    ImGui::End();
    ImGui::Render();
    glViewport(0, 0, w, h);
    glClearColor(0.94f, 0.94f, 0.94f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    morImGuiRendererDraw(d->renderer, ImGui::GetDrawData());
    SDL_GL_SwapWindow(d->window->window);
    return open;
}

void app_detail::loungeDialogDestroy(LoungeDialog* d) {
    delete d;
}
