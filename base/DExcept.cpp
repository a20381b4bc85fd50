#include "base/DExcept.h"

namespace vosk {

void DExcept::SetMessage(const char* text) {
    uint32_t i = 0;
    if (text)
        for (; i < kMessageSize - 1 && text[i]; ++i) message_[i] = text[i];
    message_[i] = 0;
}

}  // namespace vosk
