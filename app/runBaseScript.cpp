#include "app/runBaseScript.h"

#include "platform/morPath.h"
#include "script/Script.h"
#include "script/ScriptBind.h"

void setAppDir(const char16_t* path) {
    morPathSetAppDir(path);
}

void runBaseScript() {
    ScriptList list;  // deletes the script should the run end the game
    Script* script = new Script(&list);
    script->rootTable().bind(u"setAppDir", &setAppDir);
    script->run(u"sys/base", nullptr, nullptr, false);
    delete script;
}
