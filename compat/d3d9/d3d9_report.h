// Reports of this layer go through the win32 report hook (levels as there).
#pragma once

#include <cstdint>
#include <string>

// Sends a UTF-8 text; invalid bytes become U+FFFD.
void d3d9Report(int32_t level, const std::string& text);
