#include "base/Dmb.h"

#include <atomic>

namespace vosk {

namespace {
std::atomic<bool> g_codePage932{false};
}

void DmbSetCodePage932(bool on) {
    g_codePage932.store(on, std::memory_order_relaxed);
}

bool DmbIsCodePage932() {
    return g_codePage932.load(std::memory_order_relaxed);
}

bool DmbIsLead(uint8_t b) {
    return DmbIsLead932(b) && g_codePage932.load(std::memory_order_relaxed);
}

}  // namespace vosk
