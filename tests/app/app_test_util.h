// Shared set-up of the start-up tests: the platform base for the whole
// program, scratch folders, whole-file helpers and captured messages.
#pragma once

#include "platform/morInit.h"
#include "platform/morMessage.h"
#include "platform/morPack.h"
#include "platform/morString.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace apptest {

class PlatformEnvironment : public ::testing::Environment {
public:
    void SetUp() override { morInit(); }
    void TearDown() override { morTerm(); }
};

inline std::string Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path dir =
        std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
        ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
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

inline std::u16string U16(const std::string& utf8) {
    return morUtf16FromUtf8(utf8);
}

struct Message {
    int32_t level;
    std::u16string text;
};

// Platform messages, captured instead of printed, while one lives.
class MessageCapture {
public:
    MessageCapture() {
        messages().clear();
        morMessageSetOutput(&Record);
    }
    ~MessageCapture() { morMessageSetOutput(nullptr); }
    const std::vector<Message>& All() const { return messages(); }
    std::vector<std::u16string> Texts() const {
        std::vector<std::u16string> out;
        for (const Message& m : messages()) out.push_back(m.text);
        return out;
    }

private:
    static std::vector<Message>& messages() {
        static std::vector<Message> list;
        return list;
    }
    static void Record(int32_t level, const char16_t* text) { messages().push_back({level, text}); }
};

// A fatal hook that ends the call the way the game's does, but with a type
// of its own, so a test sees which path was taken.
struct Fatal {};
inline void ThrowingHook(int32_t level) {
    if (level == MOR_LEVEL_ERROR) throw Fatal{};
}

}  // namespace apptest
