#include "platform/morConfigDialog.h"

#include <SDL.h>

#include "platform/morConfigProbe.h"
#include "platform/morConfigView.h"
#include "platform/morInit.h"

uint32_t morMswConfigRunWith(const morMswConfigInfo* request, int32_t show, const char16_t* ini,
                             IDirect3D9* direct3d, IDirectInput8W* input) {
    if (request == nullptr || ini == nullptr) return MOR_CONFIG_NO_WINDOW;
    morConfigVideoSystem video = morConfigProbeVideo(direct3d);
    morConfigDevices devices;
    morConfigInputSystem pads = morConfigProbeInput(input, nullptr, &devices);
    uint32_t result;
    if (show == 0) {
        result = morConfigRunHidden(ini, *request, video, pads);
    } else {
        morConfigView view;
        if (view.open(*request, ini, video, pads, &devices)) {
            while (view.frame()) SDL_Delay(10);
            result = view.result();
        } else {
            result = MOR_CONFIG_NO_WINDOW;
        }
    }
    morConfigReleaseDevices(&devices);
    return result;
}

uint32_t morMswConfigRun(const morMswConfigInfo* request, int32_t show) {
    char16_t ini[4096];
    if (_morMswGetIniPath(ini, 4096) == 0) ini[0] = 0;
    return morMswConfigRunWith(request, show, ini, morMswGetDirect3D(), morMswGetDirectInput());
}
