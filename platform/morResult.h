// Result codes of the mor function interface: 1 is success, failures are the
// negative values 0x8000000N.
#pragma once

#include <cstdint>

typedef int32_t morResult;

constexpr morResult MOR_OK = 1;
constexpr morResult MOR_ERR_BUSY = static_cast<morResult>(0x80000001u);      // busy or pending
constexpr morResult MOR_ERR_ARGUMENT = static_cast<morResult>(0x80000002u);  // bad argument
constexpr morResult MOR_ERR_CREATE = static_cast<morResult>(0x80000004u);    // creation failed
constexpr morResult MOR_ERR_KEY = static_cast<morResult>(0x80000005u);  // duplicate or missing key
constexpr morResult MOR_ERR_NOT_FOUND = static_cast<morResult>(0x80000006u);  // not found
constexpr morResult MOR_ERR_MODE = static_cast<morResult>(0x80000008u);       // wrong mode
constexpr morResult MOR_ERR_NOT_READY = static_cast<morResult>(0x80000009u);  // result not ready
constexpr morResult MOR_ERR_IO = static_cast<morResult>(0x8000000Bu);         // I/O error or closed
constexpr morResult MOR_ERR_SHORT_WRITE = static_cast<morResult>(0x8000000Cu);  // short write

constexpr bool morSucceeded(morResult r) {
    return r >= 0;
}
