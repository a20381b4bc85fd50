#include "battle/qzCamera.h"

#include "battle/qzEngine.h"
#include "battle/qzSystemApi.h"
#include "script/Script.h"

namespace qz {

CameraPlayer::~CameraPlayer() {
    delete script;
    script = nullptr;
}

void CameraPlayer::setup() {
    delete script;
    script = new Script(engine->scripts);
    commonRegistApi(script);
    script->runInDir(ScriptDir(engine->systemDir), u"camera", engine, this);
}

void CameraPlayer::update() {
    if (script) script->work();
}

}  // namespace qz
