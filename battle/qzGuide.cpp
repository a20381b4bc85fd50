#include "battle/qzGuide.h"

#include "battle/qzEngine.h"
#include "battle/qzSystemApi.h"
#include "script/Script.h"

namespace qz {

Guide::~Guide() {
    delete script;
    script = nullptr;
}

void Guide::setup() {
    delete script;
    script = new Script(engine->scripts);
    commonRegistApi(script);
    script->runInDir(ScriptDir(engine->systemDir), target == 2 ? u"guideSystem" : u"guidePlayer",
                     engine, this);
}

void Guide::work() {
    if (script) script->work();
}

}  // namespace qz
