#pragma once

// Registers the platform pack archive "<name>.dat" and its continuations
// "<name>0.dat", "<name>1.dat", ... up to the first that does not exist (so a
// later archive overrides the same entries of an earlier one). A missing
// first archive is logged and gives false; an archive that exists but cannot
// be registered is an error-level message, which ends the game.
bool _loadResource(const char16_t* name);
