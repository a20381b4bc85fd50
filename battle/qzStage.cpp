#include "battle/qzStage.h"

#include "battle/qzEngine.h"
#include "battle/qzSystemApi.h"
#include "script/Script.h"

namespace qz {

Stage::Stage(Engine* e, const char16_t* directory) : engine(e), dir(directory) {}

Stage::~Stage() {
    delete script;
    script = nullptr;
}

void Stage::setup() {
    delete script;
    script = new Script(engine->scripts);
    commonRegistApi(script);
    script->runInDir(ScriptDir(dir), u"main", engine, this);
}

void Stage::update() {
    if (script) script->work();
}

}  // namespace qz
