#include "base/DString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

using vosk::DString;
using vosk::rcptr;

namespace {

TEST(String, NewStringHasNoBuffer) {
    DString s;
    rcptr<char> b = s.GetBuffer();
    EXPECT_FALSE(b.IsOwned()) << "no allocation for an empty string";
    EXPECT_STREQ(b.get(), "");
    EXPECT_EQ(s.GetCapacity(), 0u);
    EXPECT_TRUE(s == "");
    EXPECT_TRUE(s == static_cast<const char*>(nullptr));
    EXPECT_FALSE(s == "a");
    EXPECT_STREQ(s.GetText(), "");
}

TEST(String, CapacityStepsOf32) {
    DString s;
    s.Assign("abc");
    EXPECT_EQ(s.GetCapacity(), 32u);
    EXPECT_EQ(s.GetLength(), 3u);
    struct Step {
        uint32_t reserve;
        uint32_t capacity;
    };
    const Step steps[] = {{0, 32}, {32, 32}, {33, 64}, {10, 64}, {64, 64}, {65, 96}};
    for (const Step& st : steps) {
        s.Reserve(st.reserve);
        EXPECT_EQ(s.GetCapacity(), st.capacity) << "Reserve(" << st.reserve << ")";
        EXPECT_STREQ(s.GetText(), "abc");
    }
    s.Assign("");
    EXPECT_EQ(s.GetLength(), 0u);
    EXPECT_EQ(s.GetCapacity(), 96u) << "assigning an empty text keeps the buffer";
    EXPECT_TRUE(s == nullptr);
}

// Lengths whose rounding to 32 would wrap, or that do not fit 32 bits at all.
TEST(String, OversizedRequestsFailAsOutOfMemory) {
    const uint64_t sizes[] = {0xFFFFFFE1u, 0xFFFFFFFFu, 0x100000000ull, 0x100000020ull};
    for (uint64_t n : sizes) {
        DString s("keep");
        EXPECT_THROW(s.Reserve(n), std::bad_alloc) << n;
        EXPECT_STREQ(s.GetText(), "keep") << "the string is unchanged";
        EXPECT_EQ(s.GetCapacity(), 32u);
    }
}

TEST(String, OldBufferHandlesKeepTheOldBytes) {
    DString s("abc");
    rcptr<char> old = s.GetBuffer();
    EXPECT_EQ(old.UseCount(), 2);
    s.Reserve(33);
    EXPECT_NE(s.GetBuffer().get(), old.get());
    s.Assign("xyz");
    EXPECT_STREQ(old.get(), "abc");
    EXPECT_EQ(old.UseCount(), 1);
}

TEST(String, ComparedWithANullText) {
    DString s("abc");
    EXPECT_FALSE(s == nullptr);
    s.Assign(nullptr);
    EXPECT_EQ(s.GetLength(), 0u);
    EXPECT_TRUE(s == nullptr) << "an emptied string with a buffer equals a null text";
    EXPECT_TRUE(s == DString());
    EXPECT_TRUE(DString("x") == DString("x"));
    EXPECT_FALSE(DString("x") == DString("X"));
}

TEST(String, AppendAndReplace) {
    DString s;
    s.Append(nullptr);
    EXPECT_EQ(s.GetCapacity(), 0u);
    s += "hello";
    rcptr<char> text;
    text.Alloc(8);
    std::strcpy(text.get(), ", world");
    s += text;
    EXPECT_STREQ(s.GetText(), "hello, world");
    EXPECT_EQ(s.GetLength(), 12u);

    // Replacing the first `old` bytes keeps the tail.
    s.Replace(5, 3, "bye");
    EXPECT_STREQ(s.GetText(), "bye, world");
    s.Replace(3, 6, "HELLO!");
    EXPECT_STREQ(s.GetText(), "HELLO!, world");
    s.Replace(100, 2, "ok");  // an old count past the end means the whole text
    EXPECT_STREQ(s.GetText(), "ok");
    EXPECT_EQ(s.GetLength(), 2u);
}

TEST(String, TextsFromTheStringsOwnBuffer) {
    DString s("abcdefghijklmnopqrstuvwxyz01234");  // 31 bytes: capacity 32
    s.Append(s.GetText());                         // grows while reading from the old buffer
    EXPECT_EQ(std::string(s.GetText()),
              std::string("abcdefghijklmnopqrstuvwxyz01234") + "abcdefghijklmnopqrstuvwxyz01234");
    DString t("0123456789");
    t.Assign(t.GetText() + 4);
    EXPECT_STREQ(t.GetText(), "456789");
    t = t;
    EXPECT_STREQ(t.GetText(), "456789");
}

TEST(String, WritingThroughTheBuffer) {
    DString s;
    s.Reserve(16);
    rcptr<char> b = s.GetBuffer();
    std::strcpy(b.get(), "filled");
    s.UpdateLength();
    EXPECT_EQ(s.GetLength(), 6u);
    EXPECT_TRUE(s == "filled");
    // A writer that forgot the NUL: the length stays inside the capacity.
    std::memset(b.get(), 'z', s.GetCapacity());
    s.UpdateLength();
    EXPECT_EQ(s.GetLength(), s.GetCapacity() - 1);
    EXPECT_EQ(s.GetText()[s.GetLength()], 0);
}

TEST(String, LiteralHandlesAreUnowned) {
    rcptr<char> t = vosk::DstrLiteral("const text");
    EXPECT_FALSE(t.IsOwned());
    DString s(t);
    EXPECT_TRUE(s == "const text");
    EXPECT_NE(s.GetText(), t.get()) << "the string copies the bytes";
}

TEST(String, CopiesDoNotShareBuffers) {
    DString a("shared?");
    DString b(a);
    DString c;
    c = a;
    EXPECT_NE(a.GetText(), b.GetText());
    EXPECT_NE(a.GetText(), c.GetText());
    b.Assign("no");
    EXPECT_STREQ(a.GetText(), "shared?");
    EXPECT_STREQ(c.GetText(), "shared?");
    DString moved(std::move(c));
    EXPECT_STREQ(moved.GetText(), "shared?");
    EXPECT_EQ(c.GetLength(), 0u);
}

}  // namespace
