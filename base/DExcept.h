#pragma once

#include "base/DObject.h"
#include "base/rcptr.h"

namespace vosk {

// The library's exceptions: DExcept with its short text, DExceptFile for a
// failed file operation, and LExceptGame, which ends the game.

// An exception carrying a text of at most 255 bytes.
class DExcept : public DObject {
public:
    static constexpr uint32_t kMessageSize = 256;

    DExcept() { message_[0] = 0; }
    explicit DExcept(const char* text) { SetMessage(text); }
    explicit DExcept(const rcptr<char>& text) { SetMessage(text.get()); }
    DExcept(const DExcept&) = default;
    DExcept& operator=(const DExcept&) = default;

    const char* GetMessage() const { return message_; }

protected:
    // Copies at most 255 bytes and a NUL; a null text leaves the message empty.
    void SetMessage(const char* text);

private:
    char message_[kMessageSize];
};

// The failure of a file operation or of a file's format.
class DExceptFile : public DExcept {
public:
    DExceptFile() : DExcept("DExceptFile") {}
    DExceptFile(const DExceptFile&) = default;
    DExceptFile& operator=(const DExceptFile&) = default;
};

}  // namespace vosk

// Thrown to end the game; it carries nothing.
class LExceptGame {};
