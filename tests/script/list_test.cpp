// Context lists: interned names and the garbage-collection rotation.
#include <string>
#include <vector>

#include "script_test_util.h"

using namespace scripttest;

namespace {

class ListTest : public ScriptTest {};

TEST_F(ListTest, InternedDirectoriesAreLowerCasedSharedAndEndInASlash) {
    ScriptList list;
    struct Case {
        std::u16string in, dir, name;
    };
    const std::u16string longIn(130, u'A');
    const std::u16string cut(127, u'a');
    const std::vector<Case> cases = {
        {u"", u"/", u""},
        {u"Chara/Foo", u"chara/foo/", u"chara/foo"},
        {u"chara/foo/", u"chara/foo/", u"chara/foo/"},
        {u"ＡＢｃ/Ｘ", u"ａｂｃ/ｘ/", u"ａｂｃ/ｘ"},
        {u"Ünï", u"Ünï/", u"Ünï"},
        {longIn, cut, cut},
        {std::u16string(126, u'b'), std::u16string(126, u'b') + u"/", std::u16string(126, u'b')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.in));
        EXPECT_EQ(std::u16string(list.internDir(c.in.c_str())), c.dir);
        EXPECT_EQ(std::u16string(list.internName(c.in.c_str())), c.name);
    }
    const char16_t* a = list.internDir(u"Chara/Foo");
    EXPECT_EQ(list.internDir(u"CHARA/FOO/"), a);
    EXPECT_EQ(list.internName(u"chara/foo/"), a);
    EXPECT_NE(list.internName(u"chara/foo"), a);
    EXPECT_EQ(list.internName(nullptr), list.internName(u""));
}

int g_collected[2];
SQInteger countCollected(SQUserPointer p, SQInteger) {
    ++g_collected[*static_cast<int32_t*>(p)];
    return 1;
}

// Leaves a table in a reference cycle that only a collection frees; its user data says which
// context it belonged to.
void leaveCycle(Script& script, int32_t which) {
    HSQUIRRELVM vm = script.vm;
    int32_t top = sq_gettop(vm);
    sq_newtable(vm);
    sq_pushstring(vm, u"self", -1);
    sq_push(vm, -2);
    sq_rawset(vm, -3);
    sq_pushstring(vm, u"watch", -1);
    *static_cast<int32_t*>(sq_newuserdata(vm, 4)) = which;
    sq_setreleasehook(vm, -1, countCollected);
    sq_rawset(vm, -3);
    sq_settop(vm, top);
}

TEST_F(ListTest, CollectsOneContextEvery181StepsInListOrder) {
    g_collected[0] = g_collected[1] = 0;
    ScriptList list;
    Script* first = new Script(&list);
    Script* second = new Script(&list);
    EXPECT_EQ(list.count(), 2u);
    EXPECT_EQ(list.front(), first);
    leaveCycle(*first, 0);
    leaveCycle(*second, 1);

    for (int i = 0; i < 180; ++i) list.collectGarbageStep();
    EXPECT_EQ(g_collected[0] + g_collected[1], 0);
    list.collectGarbageStep();  // the 181st
    EXPECT_EQ(g_collected[0], 1);
    EXPECT_EQ(g_collected[1], 0);
    EXPECT_EQ(list.gcCountdown, 180);
    EXPECT_EQ(list.gcCursor, &second->link);

    leaveCycle(*first, 0);
    for (int i = 0; i < 180; ++i) list.collectGarbageStep();
    EXPECT_EQ(g_collected[1], 0);
    list.collectGarbageStep();
    EXPECT_EQ(g_collected[1], 1);
    EXPECT_EQ(g_collected[0], 1);

    // Past the end the rotation wraps to the first context.
    for (int i = 0; i < 181; ++i) list.collectGarbageStep();
    EXPECT_EQ(g_collected[0], 2);
    EXPECT_EQ(g_collected[1], 1);
}

TEST_F(ListTest, EmptyListCollectsNothingButResetsTheCountdown) {
    ScriptList list;
    EXPECT_EQ(list.front(), nullptr);
    for (int i = 0; i < 181; ++i) list.collectGarbageStep();
    EXPECT_EQ(list.gcCountdown, 180);
    EXPECT_EQ(list.gcCursor, morListEnd(&list.scripts));
}

TEST_F(ListTest, DestroyingTheCursorContextMovesTheCursorOn) {
    g_collected[0] = g_collected[1] = 0;
    ScriptList list;
    Script* first = new Script(&list);
    Script* second = new Script(&list);
    Script* third = new Script(&list);
    for (int i = 0; i < 181; ++i) list.collectGarbageStep();
    ASSERT_EQ(list.gcCursor, &second->link);
    delete second;
    EXPECT_EQ(list.gcCursor, &third->link);
    EXPECT_EQ(list.count(), 2u);
    leaveCycle(*third, 1);
    for (int i = 0; i < 181; ++i) list.collectGarbageStep();
    EXPECT_EQ(g_collected[1], 1);
    delete third;
    EXPECT_EQ(list.gcCursor, morListEnd(&list.scripts));
    EXPECT_EQ(list.front(), first);
}

TEST_F(ListTest, DestroyingTheListDestroysItsContexts) {
    g_collected[0] = g_collected[1] = 0;
    {
        ScriptList list;
        Script* a = new Script(&list);
        leaveCycle(*a, 0);
        Script* b = new Script(&list);
        // A suspended context goes too.
        b->rootTable().bind(
            u"noop", +[](HSQUIRRELVM) {});
        HSQUIRRELVM vm = b->vm;
        ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(vm, u"suspend(1);", 11, u"inline", SQTrue)));
        ScriptObject closure = ScriptObject::fromStackTop(vm);
        sq_pop(vm, 1);
        b->prepare(closure.value).execute();
        EXPECT_TRUE(b->isSuspended());
    }
    // Closing the VM frees what only a collection would have freed.
    EXPECT_EQ(g_collected[0], 1);
}

}  // namespace
