// Loading kzo bytes the way the game does, and catching the fatal message.
#pragma once

#include "base/DCodePage.h"
#include "base/DDebug.h"
#include "base/Dmb.h"
#include "base/DFile.h"
#include "base/lfmMessage.h"
#include "l3d/model/L3DObjectData.h"
#include "tools/formats/kzo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

namespace modeltest {

inline std::mutex g_logMutex;
inline std::string g_log;

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        lfmMessageMode = 0;
        // The log as read: narrow texts decoded in the current mode.
        vosk::DDebug::SetOutput([](const char* text) {
            std::lock_guard<std::mutex> g(g_logMutex);
            if (text) g_log += vosk::DcpNarrowToUtf8(text, std::strlen(text));
        });
        std::lock_guard<std::mutex> g(g_logMutex);
        g_log.clear();
        char dir[] = "/tmp/kzo_test_XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        dir_ = dir;
    }
    void TearDown() override {
        vosk::DDebug::SetOutput(nullptr);
        vosk::DmbSetCodePage932(false);
        lfmMessageMode = LFM_MODE_SHOW;
        std::remove(Path().c_str());
        rmdir(dir_.c_str());
    }
    std::string Path() const { return dir_ + "/model.kzo"; }
    static std::string Log() {
        std::lock_guard<std::mutex> g(g_logMutex);
        return g_log;
    }
    static void ClearLog() {
        std::lock_guard<std::mutex> g(g_logMutex);
        g_log.clear();
    }

    // Writes the bytes to a file on disk and loads it from there.
    void LoadBytes(const std::string& bytes, L3DObjectData& data) {
        FILE* f = std::fopen(Path().c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        vosk::DFile file;
        ASSERT_TRUE(file.Open(Path().c_str(), vosk::DFile::kOpenRead));
        file.SetName("model.kzo");
        data.Load(file);
    }

    // Loads and returns the fatal message, "" when the load succeeded.
    std::string LoadFails(const std::string& bytes) {
        ClearLog();
        L3DObjectData data;
        try {
            LoadBytes(bytes, data);
        } catch (const LExceptGame&) {
            return Log().empty() ? std::string("(no message)") : Log();
        }
        return "";
    }

    std::string dir_;
};

}  // namespace modeltest
