#pragma once

// Runs the start-up script "sys/base" once, in a script list of its own,
// with the native "setAppDir" in its root table. A missing script runs
// nothing.
void runBaseScript();

// The native "setAppDir"(path): the application sub-directory of the
// platform's folder macros.
void setAppDir(const char16_t* path);
