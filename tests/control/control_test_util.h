// Shared set-up of the controller and replay tests: the platform base, a
// scratch folder, whole-file helpers, captured messages and a fatal hook that
// ends the call with a type of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/morFile.h"
#include "platform/morInit.h"
#include "platform/morMessage.h"
#include "platform/morString.h"

namespace ctrltest {

inline std::string Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path dir =
        std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "control" /
        ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

inline std::u16string U16(const std::string& utf8) {
    return morUtf16FromUtf8(utf8);
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Big-endian byte helpers for expected file contents.
inline void PutU32(std::string& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(v >> s));
}
inline void PutU64(std::string& out, uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<char>(v >> s));
}
inline uint32_t GetU32(const std::string& in, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(in.at(at + i));
    return v;
}
inline uint64_t GetU64(const std::string& in, size_t at) {
    return (uint64_t{GetU32(in, at)} << 32) | GetU32(in, at + 4);
}

struct Fatal {};
inline void ThrowingHook(int32_t level) {
    if (level == MOR_LEVEL_ERROR) throw Fatal{};
}

struct Message {
    int32_t level;
    std::u16string text;
};

// Messages captured instead of printed, and level 0 throwing Fatal, while one
// lives.
class MessageCapture {
public:
    MessageCapture() {
        messages().clear();
        morMessageSetOutput(&Record);
        morMessageSetFatal(&ThrowingHook);
    }
    ~MessageCapture() {
        morMessageSetOutput(nullptr);
        morMessageSetFatal(nullptr);
    }
    const std::vector<Message>& All() const { return messages(); }
    // The text of the last level-0 message, or "" when none came.
    std::u16string LastError() const {
        for (auto it = messages().rbegin(); it != messages().rend(); ++it)
            if (it->level == MOR_LEVEL_ERROR) return it->text;
        return u"";
    }
    void Clear() { messages().clear(); }

private:
    static std::vector<Message>& messages() {
        static std::vector<Message> list;
        return list;
    }
    static void Record(int32_t level, const char16_t* text) { messages().push_back({level, text}); }
};

// The platform base for the whole program.
class PlatformEnvironment : public ::testing::Environment {
public:
    void SetUp() override { morInit(); }
    void TearDown() override { morTerm(); }
};

inline const char16_t kFileError[] = u"Error: [%s] ファイル操作でエラーが発生しました。";

// The file error text with a tag filled in.
inline std::u16string FileError(const char* tag) {
    std::u16string text = u"Error: [";
    text += morUtf16FromUtf8(tag);
    text += u"] ファイル操作でエラーが発生しました。";
    return text;
}

}  // namespace ctrltest
