// The Squirrel 2.2 compiler: source text to a function prototype of the 2.2 instruction set.
#pragma once

#include <string>

#include "squirrel/sqobject.h"

// Compiles source into the prototype of its main function. On a compile error the VM's last
// error holds the description and, when raiseerror is set, the compiler-error hook of the VM
// is called with the description, source name, line and column. With debuginfo the code
// carries LINE instructions for the debug hook.
bool CompileSource(SQVM* v, const std::u16string& source, const SQChar* sourcename, bool raiseerror,
                   bool debuginfo, SQObjectPtr& proto);
