#include "compat/d3d9/d3d9_adapter.h"
#include "compat/win32/win32_report.h"
#include "compat/d3d9/d3d9_testing.h"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace {

std::mutex g_mutex;
std::optional<D3D9CapsProfile> g_profile;

std::string trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return text.substr(begin, end - begin);
}

// A decimal number in [low, high], nothing else.
bool parseNumber(const std::string& text, uint32_t low, uint32_t high, uint32_t* out) {
    if (text.empty() || text.size() > 9) return false;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value < low || value > high) return false;
    *out = value;
    return true;
}

}  // namespace

bool d3d9ParseCapsProfile(const std::string& text, D3D9CapsProfile* out, std::string* error) {
    D3D9CapsProfile profile;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string entry = trim(text.substr(start, comma - start));
        start = comma + 1;
        if (entry.empty()) continue;

        const size_t equals = entry.find('=');
        const std::string key = trim(entry.substr(0, equals));
        const std::string value =
            equals == std::string::npos ? std::string() : trim(entry.substr(equals + 1));
        bool ok = true;
        if (equals == std::string::npos) {
            if (key == "nodxt") {
                profile.noCompression = true;
            } else if (key == "pow2") {
                profile.pow2Textures = true;
            } else if (key == "square") {
                profile.squareTextures = true;
            } else if (key == "nomip") {
                profile.noMipmaps = true;
            } else if (key == "novs") {
                profile.noVertexShaders = true;
            } else if (key == "desktop16") {
                profile.desktop16 = true;
            } else if (key == "noclipcontrol") {
                profile.noClipControl = true;
            } else {
                ok = false;
            }
        } else if (key == "stages") {
            ok = parseNumber(value, 1, 4, &profile.textureStages);
        } else if (key == "vsconst") {
            ok = parseNumber(value, 1, 256, &profile.vertexShaderConsts);
        } else if (key == "maxtex") {
            ok = parseNumber(value, 1, 8192, &profile.maxTextureSize);
        } else {
            ok = false;
        }
        if (!ok) {
            if (error) *error = entry;
            return false;
        }
    }
    *out = profile;
    return true;
}

void d3d9SetCapsProfile(const D3D9CapsProfile* profile) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (profile) {
        g_profile = *profile;
    } else {
        g_profile.reset();
    }
}

D3D9CapsProfile d3d9CurrentCapsProfile() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_profile) return *g_profile;
    }
    const char* variable = std::getenv("ORV_D3D9_CAPS");
    D3D9CapsProfile profile;
    if (!variable) return profile;
    std::string error;
    if (!d3d9ParseCapsProfile(variable, &profile, &error)) {
        win32ReportUtf8(2, "[Direct3DCreate9] ORV_D3D9_CAPS: unknown or invalid entry \"" + error +
                               "\"; no capability profile is used");
        return D3D9CapsProfile();
    }
    return profile;
}
