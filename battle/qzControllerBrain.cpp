#include "battle/qzControllerBrain.h"

#include "battle/qzEngine.h"
#include "battle/qzSystemApi.h"
#include "script/Script.h"

namespace qz {

ControllerBrain::~ControllerBrain() {
    delete script;
    script = nullptr;
}

void ControllerBrain::setup() {
    delete script;
    script = new Script(engine->scripts);
    commonRegistApi(script);
    script->runInDir(ScriptDir(brainDir), u"main", engine, this);
}

void ControllerBrain::refresh() {
    if (script) script->work();
    recordHistory();
}

}  // namespace qz
