// MessageBoxW through the in-process sink, the file sink and the no-display
// fallback.
#include "compat/win32/win32_messagebox.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string tempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + name;
}

TEST(MessageBox, InProcessSinkSeesTheBoxAndAnswers) {
    struct Seen {
        std::u16string caption, text;
        UINT type;
    };
    std::vector<Seen> seen;
    win32SetMessageBoxSink(
        [&](const std::u16string& caption, const std::u16string& text, UINT type) {
            seen.push_back({caption, text, type});
            return type == MB_YESNO ? IDNO : IDOK;
        });
    HWND__ window;
    EXPECT_EQ(MessageBoxW(&window, u"Error: Out of memory.", u"[Err] ", MB_OK), IDOK);
    EXPECT_EQ(
        MessageBoxW(nullptr, u"\u9078\u3093\u3060\U0001F600", u"\u30dc\u30bf\u30f3", MB_YESNO),
        IDNO);
    EXPECT_EQ(MessageBoxW(nullptr, nullptr, nullptr, MB_ICONINFORMATION), IDOK);
    win32SetMessageBoxSink(nullptr);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].caption, u"[Err] ");
    EXPECT_EQ(seen[0].text, u"Error: Out of memory.");
    EXPECT_EQ(seen[1].text, u"\u9078\u3093\u3060\U0001F600");
    EXPECT_EQ(seen[1].type, MB_YESNO);
    EXPECT_EQ(seen[2].caption, u"Error") << "a null caption";
    EXPECT_EQ(seen[2].text, u"");
    EXPECT_EQ(seen[2].type, MB_ICONINFORMATION);
}

class FileSink : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = tempPath("boxes.txt");
        std::remove(path_.c_str());
        setenv("ORV_MSGBOX_SINK", path_.c_str(), 1);
        unsetenv("ORV_MSGBOX_ANSWER");
    }
    void TearDown() override {
        unsetenv("ORV_MSGBOX_SINK");
        unsetenv("ORV_MSGBOX_ANSWER");
        std::remove(path_.c_str());
    }
    std::string path_;
};

TEST_F(FileSink, WritesOneUtf8LinePerBox) {
    const std::u16string text = u"\u4f7f\u7528\u53ef\u80fd\u306a\r\n\U0001F600\ttab\\";
    EXPECT_EQ(MessageBoxW(nullptr, text.c_str(), u"Controller setting", MB_ICONINFORMATION), IDOK);
    EXPECT_EQ(MessageBoxW(nullptr, u"x", u"[Warn] ", MB_YESNO | MB_ICONQUESTION), IDYES);
    const std::u16string lone(1, char16_t{0xDC00});
    MessageBoxW(nullptr, lone.c_str(), u"c", MB_OK);
    EXPECT_EQ(
        readFile(path_),
        "Controller setting\t"
        "\xe4\xbd\xbf\xe7\x94\xa8\xe5\x8f\xaf\xe8\x83\xbd\xe3\x81\xaa\\r\\n\xf0\x9f\x98\x80\\ttab\\\\"
        "\t0x00000040\n"
        "[Warn] \tx\t0x00000024\n"
        "c\t\xef\xbf\xbd\t0x00000000\n");
}

TEST_F(FileSink, AnswersFromTheEnvironmentOrTheFirstButton) {
    struct Case {
        UINT type;
        const char* answer;  // null: unset
        int32_t expected;
    };
    const Case cases[] = {
        {MB_OK, nullptr, IDOK},
        {MB_OKCANCEL, nullptr, IDOK},
        {MB_YESNO, nullptr, IDYES},
        {MB_YESNOCANCEL, nullptr, IDYES},
        {MB_ABORTRETRYIGNORE, nullptr, IDABORT},
        {MB_RETRYCANCEL, nullptr, IDRETRY},
        {MB_YESNO, "7", IDNO},
        {MB_YESNO, "6", IDYES},
        {MB_OK, "2", IDCANCEL},
        {MB_YESNO, "no", IDYES},  // not a number: the first button
        {MB_YESNO, "7x", IDYES},
        {MB_YESNO, "", IDYES},
        {MB_YESNO, "99999999999", IDYES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + (c.answer ? c.answer : "(unset)"));
        if (c.answer) {
            setenv("ORV_MSGBOX_ANSWER", c.answer, 1);
        } else {
            unsetenv("ORV_MSGBOX_ANSWER");
        }
        EXPECT_EQ(MessageBoxW(nullptr, u"q", u"t", c.type), c.expected);
    }
}

TEST_F(FileSink, InProcessSinkComesFirst) {
    win32SetMessageBoxSink(
        [](const std::u16string&, const std::u16string&, UINT) { return IDRETRY; });
    EXPECT_EQ(MessageBoxW(nullptr, u"q", u"t", MB_RETRYCANCEL), IDRETRY);
    win32SetMessageBoxSink(nullptr);
    EXPECT_EQ(readFile(path_), "");
}

TEST(MessageBox, WithoutADisplayWritesToStandardErrorAndDeclines) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("ORV_MSGBOX_SINK");
    struct Case {
        UINT type;
        int32_t expected;
    };
    const Case cases[] = {{MB_OK, IDOK},
                          {MB_OKCANCEL, IDCANCEL},
                          {MB_YESNO, IDNO},
                          {MB_YESNOCANCEL, IDCANCEL},
                          {MB_ABORTRETRYIGNORE, IDABORT},
                          {MB_RETRYCANCEL, IDCANCEL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(win32MessageBoxDecline(c.type), c.expected);
    }
    // Capture standard error around real calls.
    const std::string errPath = tempPath("stderr.txt");
    fflush(stderr);
    const int saved = dup(2);
    FILE* err = std::fopen(errPath.c_str(), "wb");
    ASSERT_NE(err, nullptr);
    dup2(fileno(err), 2);
    const int32_t ok =
        MessageBoxW(nullptr, u"\u65e5\u672c\U0001F600", u"[Err] ", MB_OK | MB_ICONHAND);
    const int32_t yesNo = MessageBoxW(nullptr, u"analogue?", u"ask", MB_YESNO);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(err);
    EXPECT_EQ(ok, IDOK);
    EXPECT_EQ(yesNo, IDNO);
    const std::string written = readFile(errPath);
    EXPECT_NE(written.find("[Err] : \xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x98\x80\n"), std::string::npos)
        << written;
    EXPECT_NE(written.find("ask: analogue?\n"), std::string::npos) << written;
}

}  // namespace
