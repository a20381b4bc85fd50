// Interpreter behaviour seen through the embedding API: suspend and wake-up, error handling,
// natives, classes, tables, sorting, the collector and the limits that keep bad programs
// from crashing the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "tests/squirrel/sq_test_util.h"

using namespace sqasm;

namespace {

void SetGlobal(HSQUIRRELVM v, const char16_t* name, SQFUNCTION f, int nfree = 0) {
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    if (nfree) sq_push(v, -3 - (nfree - 1));  // not used with nfree > 1
    sq_newclosure(v, f, (SQUnsignedInteger)nfree);
    sq_createslot(v, -3);
    sq_pop(v, 1);
}

// Emits `dst = this.<name>(<arg registers>)`; uses registers dst..dst+1+nargs.
void CallGlobal(Fn& f, int dst, const char16_t* name, std::vector<int> args) {
    f.Emit(PREPCALLK, dst, f.K(name), 0, dst + 1);
    for (size_t i = 0; i < args.size(); i++) f.Emit(MOVE, dst + 2 + (int)i, args[i]);
    f.Emit(CALL, dst, dst, dst + 1, 1 + (int)args.size());
}

// Pops the top value and gives its text.
std::string TopString(HSQUIRRELVM v) {
    sq_tostring(v, -1);
    const SQChar* s = u"";
    sq_getstring(v, -1, &s);
    std::string r = sqtest::ToUtf8(s);
    sq_pop(v, 2);
    return r;
}

// --------------------------------------------------------------------------------------
// Suspend and wake-up

// work(n): a helper suspends n times from one frame down, handing out 10, 11, ...; work
// returns "done".
Fn SuspendingProgram() {
    Fn main;
    main.stacksize = 6;
    Fn work;
    work.name = Str(u"work");
    work.params = {u"this", u"n"};
    work.stacksize = 8;
    // local i = 0; while (i < n) { helper(i + 10); i++ } return "done"
    work.Emit(LOADINT, 2, 0);
    int32_t top = work.Pos();
    work.Emit(CMP, 3, 1, 2, 3);  // i < n
    int32_t jz = work.Emit(JZ, 3, 0);
    work.Emit(LOADINT, 4, 10);
    work.Emit(ARITH, 4, 4, 2, '+');
    CallGlobal(work, 5, u"helper", {4});
    work.Emit(PINCL, 3, 2, 0, 1);
    work.JumpBack(JMP, 0, top);
    work.PatchHere(jz);
    work.Emit(LOAD, 3, work.K(u"done"));
    work.Emit(RETURN, 1, 3);
    Fn helper;
    helper.name = Str(u"helper");
    helper.params = {u"this", u"x"};
    helper.stacksize = 6;
    CallGlobal(helper, 2, u"suspend", {1});
    helper.Emit(RETURN, 1, 2);
    main.functions = {work, helper};
    main.Emit(LOAD, 1, main.K(u"work"));
    main.Emit(CLOSURE, 2, 0);
    main.Emit(NEWSLOT, 2, 0, 1, 2);
    main.Emit(LOAD, 1, main.K(u"helper"));
    main.Emit(CLOSURE, 2, 1);
    main.Emit(NEWSLOT, 2, 0, 1, 2);
    main.Emit(RETURN, 255, 0);
    return main;
}

TEST(Suspend, WorkSuspendsNTimesThroughAHelper) {
    for (int n : {0, 1, 3}) {
        sqtest::Vm vm;
        ASSERT_TRUE(vm.Run(SuspendingProgram()));
        sq_pushroottable(vm.v);
        sq_pushstring(vm.v, u"work", -1);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_get(vm.v, -2)));
        sq_pushroottable(vm.v);
        sq_pushinteger(vm.v, n);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_call(vm.v, 2, SQTrue, SQTrue)));
        std::vector<std::string> seen;
        while (sq_getvmstate(vm.v) == SQ_VMSTATE_SUSPENDED) {
            seen.push_back(TopString(vm.v));  // the value given to suspend
            ASSERT_TRUE(SQ_SUCCEEDED(sq_wakeupvm(vm.v, SQFalse, SQTrue, SQTrue))) << vm.LastError();
        }
        EXPECT_EQ(sq_getvmstate(vm.v), SQ_VMSTATE_IDLE);
        EXPECT_EQ(TopString(vm.v), "done");
        std::vector<std::string> want;
        for (int i = 0; i < n; i++) want.push_back(std::to_string(10 + i));
        EXPECT_EQ(seen, want);
    }
}

TEST(Suspend, TheTopLevelCanSuspend) {
    Fn main;
    main.stacksize = 6;
    main.Emit(LOADINT, 1, 5);
    CallGlobal(main, 2, u"suspend", {1});
    main.Emit(RETURN, 1, 2);  // returns what the wake-up handed in (null)
    sqtest::Vm vm;
    ASSERT_TRUE(vm.Load(Assemble(main)));
    sq_pushroottable(vm.v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(vm.v, 1, SQTrue, SQTrue)));
    EXPECT_EQ(sq_getvmstate(vm.v), SQ_VMSTATE_SUSPENDED);
    EXPECT_EQ(TopString(vm.v), "5");
    // The closure and its argument stay on the stack while suspended.
    EXPECT_GE(sq_gettop(vm.v), 2);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_wakeupvm(vm.v, SQFalse, SQTrue, SQTrue)));
    EXPECT_EQ(sq_gettype(vm.v, -1), OT_NULL);
    EXPECT_EQ(sq_getvmstate(vm.v), SQ_VMSTATE_IDLE);
    EXPECT_TRUE(SQ_FAILED(sq_wakeupvm(vm.v, SQFalse, SQTrue, SQTrue)));
}

SQInteger CallBack(HSQUIRRELVM v) {
    // A native that calls back into script: suspending below it must fail.
    sq_push(v, 2);
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse))) return SQ_ERROR;
    return 1;
}

TEST(Suspend, SuspendingThroughANativeIsAnError) {
    // main: callback(function() { suspend(1); })
    Fn main;
    main.stacksize = 6;
    Fn inner;
    inner.name = Str(u"inner");
    inner.stacksize = 6;
    inner.Emit(LOADINT, 1, 1);
    CallGlobal(inner, 2, u"suspend", {1});
    inner.Emit(RETURN, 255, 0);
    main.functions = {inner};
    main.Emit(CLOSURE, 1, 0);
    CallGlobal(main, 2, u"callback", {1});
    main.Emit(RETURN, 255, 0);
    sqtest::Vm vm;
    SetGlobal(vm.v, u"callback", CallBack);
    std::string err;
    EXPECT_FALSE(vm.Run(main, &err));
    EXPECT_EQ(err, "cannot suspend through native calls/metamethods");
    EXPECT_EQ(sq_getvmstate(vm.v), SQ_VMSTATE_IDLE);
}

// --------------------------------------------------------------------------------------
// Errors

struct HandlerSeen {
    int calls = 0;
    int top = 0;
    std::string error, level1, local;
};
HandlerSeen g_seen;

SQInteger RecordingHandler(HSQUIRRELVM v) {
    g_seen.calls++;
    g_seen.top = sq_gettop(v);
    g_seen.error = TopString(v);
    SQStackInfos si;
    if (SQ_SUCCEEDED(sq_stackinfos(v, 1, &si))) g_seen.level1 = sqtest::ToUtf8(si.funcname);
    const SQChar* name = sq_getlocal(v, 1, 1);
    if (name) {
        g_seen.local = sqtest::ToUtf8(name) + "=" + TopString(v);
    }
    return 0;
}

// fails(): local answer = 42; throw "bad";  caught(): try { fails() } catch (e) { return e }
Fn ErrorProgram(bool catchit) {
    Fn main;
    main.stacksize = 8;
    Fn fails;
    fails.name = Str(u"fails");
    fails.stacksize = 3;
    fails.locals = {Local{u"this", 0, 0, 3}, Local{u"answer", 1, 1, 3}};
    fails.Emit(LOADINT, 1, 42);
    fails.Emit(LOAD, 2, fails.K(u"bad"));
    fails.Emit(THROW, 2);
    main.functions = {fails};
    main.Emit(CLOSURE, 1, 0);
    int32_t trap = catchit ? main.Emit(PUSHTRAP, 2, 0) : -1;
    main.Emit(MOVE, 3, 1);
    main.Emit(LOADROOTTABLE, 4);
    main.Emit(CALL, 3, 3, 4, 1);
    if (catchit) {
        main.Emit(POPTRAP, 1);
        main.Emit(RETURN, 255, 0);
        main.PatchHere(trap);
        main.Emit(RETURN, 1, 2);
    } else {
        main.Emit(RETURN, 255, 0);
    }
    return main;
}

TEST(Errors, TheHandlerSeesTheFailingFrameBeforeUnwinding) {
    sqtest::Vm vm;
    sq_newclosure(vm.v, RecordingHandler, 0);
    sq_seterrorhandler(vm.v);
    g_seen = HandlerSeen();
    ASSERT_TRUE(vm.Load(Assemble(ErrorProgram(false))));
    sq_pushroottable(vm.v);
    EXPECT_TRUE(SQ_FAILED(sq_call(vm.v, 1, SQTrue, SQTrue)));
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.top, 2);
    EXPECT_EQ(g_seen.error, "bad");
    EXPECT_EQ(g_seen.level1, "fails");
    EXPECT_EQ(g_seen.local, "answer=42");
    EXPECT_EQ(vm.LastError(), "bad");
    EXPECT_EQ(sq_getvmstate(vm.v), SQ_VMSTATE_IDLE);
}

TEST(Errors, ACaughtErrorNeverReachesTheHandler) {
    sqtest::Vm vm;
    sq_newclosure(vm.v, RecordingHandler, 0);
    sq_seterrorhandler(vm.v);
    g_seen = HandlerSeen();
    ASSERT_TRUE(vm.Load(Assemble(ErrorProgram(true))));
    sq_pushroottable(vm.v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(vm.v, 1, SQTrue, SQTrue)));
    EXPECT_EQ(TopString(vm.v), "bad");
    EXPECT_EQ(g_seen.calls, 0);
}

SQInteger Thrower(HSQUIRRELVM) {
    throw std::runtime_error("from native");
}

TEST(Errors, ACppExceptionCrossesCallAndWakeup) {
    // First call: the native throws straight away. Second: it throws in a resumed step.
    for (bool resumed : {false, true}) {
        Fn main;
        main.stacksize = 6;
        if (resumed) {
            main.Emit(LOADINT, 1, 1);
            CallGlobal(main, 2, u"suspend", {1});
        }
        CallGlobal(main, 2, u"thrower", {});
        main.Emit(RETURN, 255, 0);
        HSQUIRRELVM v = sq_open(1024);
        SetGlobal(v, u"thrower", Thrower);
        auto bytes = Assemble(main);
        sqtest::MemReader r{&bytes};
        ASSERT_TRUE(SQ_SUCCEEDED(sq_readclosure(v, sqtest::MemReader::Read, &r)));
        sq_pushroottable(v);
        bool thrown = false;
        try {
            if (SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQTrue)) && resumed) {
                EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_SUSPENDED);
                sq_wakeupvm(v, SQFalse, SQTrue, SQTrue);
            }
        } catch (const std::runtime_error& e) {
            thrown = std::string(e.what()) == "from native";
        }
        EXPECT_TRUE(thrown);
        EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_IDLE);
        sq_close(v);  // frees everything (the sanitizer build checks for leaks)
    }
}

TEST(Errors, RunawayRecursionIsAScriptError) {
    // function f() { return f(); } without a tail call.
    Fn main;
    main.stacksize = 4;
    Fn f;
    f.name = Str(u"f");
    f.stacksize = 4;
    f.Emit(PREPCALLK, 1, f.K(u"f"), 0, 2);
    f.Emit(CALL, 1, 1, 2, 1);
    f.Emit(RETURN, 1, 1);
    main.functions = {f};
    main.Emit(LOAD, 1, main.K(u"f"));
    main.Emit(CLOSURE, 2, 0);
    main.Emit(NEWSLOT, 2, 0, 1, 2);
    CallGlobal(main, 1, u"f", {});
    main.Emit(RETURN, 255, 0);
    sqtest::Vm vm;
    std::string err;
    EXPECT_FALSE(vm.Run(main, &err));
    EXPECT_EQ(err, "stack overflow");
    EXPECT_EQ(sq_gettop(vm.v), 0);
}

TEST(Errors, ARunningGeneratorOutlivesTheRegisterThatHeldIt) {
    // A hand-made loop whose iterator register is the generator's own register: the loop
    // drops the last reference to the generator as it resumes it.
    Fn gen;
    gen.name = Str(u"gen");
    gen.generator = true;
    gen.stacksize = 3;
    gen.Emit(LOADINT, 1, 7);
    gen.Emit(YIELD, 1, 1);
    gen.Emit(RETURN, 255, 0);
    Fn main;
    main.stacksize = 6;
    main.functions = {gen};
    main.Emit(CLOSURE, 3, 0);
    main.Emit(LOADROOTTABLE, 4);
    main.Emit(CALL, 2, 3, 4, 1);
    int32_t loop = main.Emit(FOREACH, 2, 0, 0);
    main.Emit(POSTFOREACH, 2, 0, 0);
    main.JumpBack(JMP, 0, loop);
    main.PatchHere(loop);
    main.code[loop + 1].a1 = main.code[loop].a1 + 1;
    main.Emit(RETURN, 255, 0);
    sqtest::Vm vm;
    std::string err;
    EXPECT_FALSE(vm.Run(main, &err));
    EXPECT_NE(err.find("postforeach"), std::string::npos) << err;
    EXPECT_EQ(sq_collectgarbage(vm.v), 0);
}

TEST(Errors, ATryBlockSurvivesAYieldAndAResumeFromADeeperFrame) {
    // gen: try { yield; throw "oops"; } catch (e) { return e; }
    Fn gen;
    gen.name = Str(u"gen");
    gen.generator = true;
    gen.stacksize = 4;
    gen.Emit(PUSHTRAP, 1, 3);
    gen.Emit(YIELD, 255, 255);
    gen.Emit(LOAD, 2, gen.K(u"oops"));
    gen.Emit(THROW, 2);
    gen.Emit(RETURN, 1, 1);
    // deep(g): resumes g from a frame further up the stack than the first resume.
    Fn deep;
    deep.name = Str(u"deep");
    deep.params = {u"this", u"g"};
    deep.stacksize = 9;
    deep.Emit(RESUME, 8, 1);
    deep.Emit(RETURN, 1, 8);
    Fn main;
    main.stacksize = 8;
    main.functions = {gen, deep};
    main.Emit(CLOSURE, 3, 0);
    main.Emit(LOADROOTTABLE, 4);
    main.Emit(CALL, 2, 3, 4, 1);  // r2 = gen()
    main.Emit(RESUME, 3, 2);      // runs to the yield
    main.Emit(CLOSURE, 4, 1);
    main.Emit(LOADROOTTABLE, 5);
    main.Emit(MOVE, 6, 2);
    main.Emit(CALL, 4, 4, 5, 2);  // r4 = deep(r2)
    main.Emit(RETURN, 1, 4);
    sqtest::Vm vm;
    ASSERT_TRUE(vm.Load(Assemble(main)));
    sq_pushroottable(vm.v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(vm.v, 1, SQTrue, SQFalse))) << vm.LastError();
    EXPECT_EQ(TopString(vm.v), "oops");
}

TEST(Errors, OpenTrapsPerFrameAreBounded) {
    // PUSHTRAP in a loop without POPTRAP, as no compiler emits it.
    Fn main;
    main.stacksize = 3;
    int32_t top = main.Emit(PUSHTRAP, 1, 0);
    main.JumpBack(JMP, 0, top);
    main.code[top].a1 = main.Pos() - top - 1;  // the handler returns the error
    main.Emit(RETURN, 1, 1);
    sqtest::Vm vm;
    ASSERT_TRUE(vm.Load(Assemble(main)));
    sq_pushroottable(vm.v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(vm.v, 1, SQTrue, SQFalse))) << vm.LastError();
    EXPECT_EQ(TopString(vm.v), "too many nested try blocks");
}

// --------------------------------------------------------------------------------------
// Natives

int g_top = 0;
SQInteger SeeFreeVariable(HSQUIRRELVM v) {
    g_top = sq_gettop(v);
    SQUserPointer p = nullptr, tag = nullptr;
    if (SQ_FAILED(sq_getuserdata(v, g_top, &p, &tag))) return sq_throwerror(v, u"no userdata");
    sq_pushinteger(v, *static_cast<SQInteger*>(p) + sq_gettop(v));
    return 1;
}

TEST(Natives, FreeVariablesFollowTheArguments) {
    sqtest::Vm vm;
    sq_pushroottable(vm.v);
    sq_pushstring(vm.v, u"nat", -1);
    *static_cast<SQInteger*>(sq_newuserdata(vm.v, sizeof(SQInteger))) = 1000;
    sq_newclosure(vm.v, SeeFreeVariable, 1);
    sq_createslot(vm.v, -3);
    sq_pop(vm.v, 1);
    for (int nargs : {0, 1, 3}) {
        Fn main;
        main.stacksize = 10;
        std::vector<int> regs;
        for (int i = 0; i < nargs; i++) {
            main.Emit(LOADINT, 1 + i, i);
            regs.push_back(1 + i);
        }
        CallGlobal(main, 4, u"nat", regs);
        main.Emit(RETURN, 1, 4);
        ASSERT_TRUE(vm.Load(Assemble(main)));
        sq_pushroottable(vm.v);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_call(vm.v, 1, SQTrue, SQTrue))) << vm.LastError();
        EXPECT_EQ(g_top, nargs + 2);
        SQInteger r = 0;
        sq_getinteger(vm.v, -1, &r);
        EXPECT_EQ(r, 1000 + nargs + 2);
        sq_settop(vm.v, 0);
    }
}

SQInteger VecGet(HSQUIRRELVM v) {
    const SQChar* key;
    if (SQ_FAILED(sq_getstring(v, 2, &key))) return SQ_ERROR;
    SQUserPointer p;
    if (SQ_FAILED(sq_getinstanceup(v, 1, &p, (SQUserPointer)0x1234))) return SQ_ERROR;
    float* xyz = static_cast<float*>(p);
    if (key[0] >= 'x' && key[0] <= 'z' && key[1] == 0) {
        sq_pushfloat(v, xyz[key[0] - 'x']);
        return 1;
    }
    sq_pushnull(v);
    return sq_throwerror(v, u"no member");
}

SQInteger VecCtor(HSQUIRRELVM v) {
    SQUserPointer p;
    if (SQ_FAILED(sq_getinstanceup(v, 1, &p, nullptr))) return SQ_ERROR;
    float* xyz = static_cast<float*>(p);
    for (int i = 0; i < 3; i++) sq_getfloat(v, 2 + i, &xyz[i]);
    return 0;
}

TEST(Natives, ClassesWithUserDataAndMetamethods) {
    sqtest::Vm vm;
    HSQUIRRELVM v = vm.v;
    sq_pushroottable(v);
    sq_pushstring(v, u"Vec3", -1);
    sq_newclass(v, SQFalse);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_setclassudsize(v, -1, 12)));
    sq_settypetag(v, -1, (SQUserPointer)0x1234);
    sq_pushstring(v, u"_get", -1);
    sq_newclosure(v, VecGet, 0);
    sq_createslot(v, -3);
    sq_pushstring(v, u"constructor", -1);
    sq_newclosure(v, VecCtor, 0);
    sq_createslot(v, -3);
    sq_createslot(v, -3);
    // Calling the class makes an instance and runs the constructor.
    sq_pushstring(v, u"Vec3", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    sq_pushroottable(v);
    sq_pushfloat(v, 1.5f);
    sq_pushfloat(v, 2.5f);
    sq_pushfloat(v, -3.0f);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 4, SQTrue, SQTrue))) << vm.LastError();
    ASSERT_EQ(sq_gettype(v, -1), OT_INSTANCE);
    HSQOBJECT inst;
    sq_getstackobj(v, -1, &inst);
    EXPECT_EQ(inst._type, 0x0A008000u);
    // sq_get goes through _get; a failing lookup consumes the key and pushes nothing.
    SQInteger top = sq_gettop(v);
    sq_pushstring(v, u"y", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    SQFloat y = 0;
    sq_getfloat(v, -1, &y);
    EXPECT_EQ(y, 2.5f);
    sq_pop(v, 1);
    sq_pushstring(v, u"w", -1);
    EXPECT_TRUE(SQ_FAILED(sq_get(v, -2)));
    EXPECT_EQ(sq_gettop(v), top);
    // The type tag is checked along the class chain.
    SQUserPointer p;
    EXPECT_TRUE(SQ_SUCCEEDED(sq_getinstanceup(v, -1, &p, (SQUserPointer)0x1234)));
    EXPECT_TRUE(SQ_FAILED(sq_getinstanceup(v, -1, &p, (SQUserPointer)0x9999)));
    // Once instantiated the class is locked.
    sq_getclass(v, -1);
    EXPECT_TRUE(SQ_FAILED(sq_setclassudsize(v, -1, 4)));
}

TEST(Natives, AClassAsItsOwnConstructorIsRefused) {
    // class A { constructor = A }: calling A must fail, not loop.
    sqtest::Vm vm;
    HSQUIRRELVM v = vm.v;
    sq_pushroottable(v);
    sq_pushstring(v, u"A", -1);
    sq_newclass(v, SQFalse);
    sq_pushstring(v, u"constructor", -1);
    sq_push(v, -2);
    sq_createslot(v, -3);
    sq_createslot(v, -3);
    sq_pop(v, 1);
    // From the host.
    sq_pushroottable(v);
    sq_pushstring(v, u"A", -1);
    sq_get(v, -2);
    sq_pushroottable(v);
    EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse)));
    EXPECT_EQ(vm.LastError(), "a class cannot be a constructor");
    sq_settop(v, 0);
    // From script.
    Fn main;
    main.stacksize = 4;
    CallGlobal(main, 1, u"A", {});
    main.Emit(RETURN, 1, 1);
    std::string err;
    EXPECT_FALSE(vm.Run(main, &err));
    EXPECT_EQ(err, "a class cannot be a constructor");
}

TEST(Natives, GetThroughTableDelegates) {
    sqtest::Vm vm;
    HSQUIRRELVM v = vm.v;
    sq_newtable(v);  // child
    sq_newtable(v);  // parent
    sq_pushstring(v, u"inherited", -1);
    sq_pushinteger(v, 7);
    sq_rawset(v, -3);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_setdelegate(v, -2)));
    sq_pushstring(v, u"inherited", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    SQInteger i = 0;
    sq_getinteger(v, -1, &i);
    EXPECT_EQ(i, 7);
    sq_pop(v, 1);
    sq_pushstring(v, u"inherited", -1);
    EXPECT_TRUE(SQ_FAILED(sq_rawget(v, -2)));
    // The default delegate answers too ("len").
    sq_pushstring(v, u"len", -1);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    EXPECT_EQ(sq_gettype(v, -1), OT_NATIVECLOSURE);
    sq_pop(v, 1);
    // rawset refuses what is not a container and pops its operands.
    SQInteger top = sq_gettop(v);
    sq_pushinteger(v, 3);
    sq_pushstring(v, u"k", -1);
    sq_pushinteger(v, 1);
    EXPECT_TRUE(SQ_FAILED(sq_rawset(v, -3)));
    EXPECT_EQ(sq_gettop(v), top + 1);
}

// --------------------------------------------------------------------------------------
// Tables and sorting

SQInteger ByTens(HSQUIRRELVM v) {
    SQInteger a, b;
    sq_getinteger(v, 2, &a);
    sq_getinteger(v, 3, &b);
    sq_pushinteger(v, a / 10 < b / 10 ? -1 : (a / 10 > b / 10 ? 1 : 0));
    return 1;
}

SQInteger AlwaysGreater(HSQUIRRELVM v) {
    sq_pushinteger(v, 1);
    return 1;
}

std::string SortWith(const std::vector<int>& values, SQFUNCTION cmp, std::string* err = nullptr) {
    sqtest::Vm vm;
    HSQUIRRELVM v = vm.v;
    sq_newarray(v, 0);
    for (int x : values) {
        sq_pushinteger(v, x);
        sq_arrayappend(v, -2);
    }
    sq_pushstring(v, u"sort", -1);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    sq_push(v, -2);
    if (cmp) sq_newclosure(v, cmp, 0);
    if (SQ_FAILED(sq_call(v, cmp ? 2 : 1, SQFalse, SQFalse))) {
        if (err) *err = vm.LastError();
        return "failed";
    }
    sq_pop(v, 1);
    std::string out;
    for (SQInteger i = 0; i < sq_getsize(v, -1); i++) {
        sq_pushinteger(v, i);
        sq_get(v, -2);
        out += (out.empty() ? "" : " ") + TopString(v);
    }
    return out;
}

TEST(Tables, SortPlacesEqualKeysWhereTheOriginalDoes) {
    // Not a stable sort: equal keys move the way the original partitioning moves them.
    EXPECT_EQ(SortWith({21, 10, 22, 11, 20}, ByTens), "10 11 22 20 21");
    EXPECT_EQ(SortWith({5, -1, 3, 3, 0}, nullptr), "-1 0 3 3 5");
    std::vector<int> sorted, desc;
    for (int i = 0; i < 3000; i++) {
        sorted.push_back(i);
        desc.push_back(3000 - i);
    }
    // Already-sorted input is the deep case of this partitioning; it must not recurse.
    EXPECT_EQ(SortWith(sorted, nullptr).substr(0, 8), "0 1 2 3 ");
    EXPECT_EQ(SortWith(desc, nullptr).substr(0, 8), "1 2 3 4 ");
    std::string err;
    EXPECT_EQ(SortWith({1, 2, 3}, AlwaysGreater, &err), "failed");
    EXPECT_EQ(err, "Invalid qsort, probably compare function defect");
}

std::vector<SQInteger> IterateIntegers(HSQUIRRELVM v) {
    std::vector<SQInteger> keys;
    sq_pushnull(v);
    while (SQ_SUCCEEDED(sq_next(v, -2))) {
        SQInteger k;
        sq_getinteger(v, -2, &k);
        keys.push_back(k);
        sq_pop(v, 2);
    }
    sq_pop(v, 1);
    return keys;
}

TEST(Tables, IntegerKeysKeepTheirPlacesThroughGrowthAndDeletion) {
    sqtest::Vm vm;
    HSQUIRRELVM v = vm.v;
    sq_newtable(v);
    for (int n = 1; n <= 10; n++) {
        sq_pushinteger(v, n * n);
        sq_pushinteger(v, n);
        sq_rawset(v, -3);
    }
    // Same order as the reference run of tables.nut.
    EXPECT_EQ(IterateIntegers(v), (std::vector<SQInteger>{16, 1, 4, 25, 100, 81, 9, 36, 49, 64}));
    for (int k : {1, 4, 9, 16, 25, 36, 49}) {
        sq_pushinteger(v, k);
        sq_rawdeleteslot(v, -2, SQFalse);
    }
    // The table shrank on the way; what is left is found and iterated once each.
    auto left = IterateIntegers(v);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<SQInteger>{64, 81, 100}));
    for (SQInteger k : left) {
        sq_pushinteger(v, k);
        EXPECT_TRUE(SQ_SUCCEEDED(sq_rawget(v, -2)));
        sq_pop(v, 1);
    }
}

std::vector<std::string> RefKeyOrder(bool perturb) {
    sqtest::Vm vm;
    HSQUIRRELVM v = vm.v;
    std::vector<void*> noise;
    sq_newtable(v);
    for (int i = 0; i < 12; i++) {
        if (perturb) noise.push_back(malloc(64 + 32 * i));
        sq_newarray(v, 0);  // key
        sq_pushinteger(v, i);
        sq_arrayappend(v, -2);
        sq_pushinteger(v, i);
        sq_rawset(v, -3);
    }
    for (void* p : noise) free(p);
    std::vector<std::string> order;
    sq_pushnull(v);
    while (SQ_SUCCEEDED(sq_next(v, -2))) {
        order.push_back(TopString(v));
        sq_pop(v, 1);
    }
    return order;
}

TEST(Tables, ReferenceKeysIterateIndependentlyOfAddresses) {
    auto a = RefKeyOrder(false), b = RefKeyOrder(true);
    EXPECT_EQ(a.size(), 12u);
    EXPECT_EQ(a, b);
}

TEST(Tables, LongChainsAreFreedAndSearchedWithoutRecursion) {
    sqtest::Vm vm;
    HSQUIRRELVM v = vm.v;
    // A list of 200000 tables, each holding the next: freeing the head frees them all.
    sq_newtable(v);
    for (int i = 0; i < 200000; i++) {
        sq_newtable(v);
        sq_pushstring(v, u"next", -1);
        sq_push(v, -3);
        sq_rawset(v, -3);
        sq_remove(v, -2);
    }
    sq_pop(v, 1);
    // A delegate chain far deeper than any real one: lookups fail cleanly.
    sq_newtable(v);
    for (int i = 0; i < 5000; i++) {
        sq_newtable(v);
        sq_push(v, -2);
        sq_setdelegate(v, -2);
        sq_remove(v, -2);
    }
    sq_pushstring(v, u"missing", -1);
    EXPECT_TRUE(SQ_FAILED(sq_get(v, -2)));
    sq_pop(v, 1);
}

TEST(Collector, CyclesAreCollectedAndWeakReferencesCleared) {
    sqtest::Vm vm;
    HSQUIRRELVM v = vm.v;
    sq_newtable(v);
    sq_pushstring(v, u"self", -1);
    sq_push(v, -2);
    sq_rawset(v, -3);
    sq_weakref(v, -1);
    HSQOBJECT weak;
    sq_getstackobj(v, -1, &weak);
    sq_addref(v, &weak);
    sq_pop(v, 2);
    EXPECT_GE(sq_collectgarbage(v), 1);
    sq_pushobject(v, weak);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getweakrefval(v, -1)));
    EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
    sq_pop(v, 2);
    EXPECT_TRUE(sq_release(v, &weak));
    // Objects held by the host survive a collection.
    sq_newarray(v, 1);
    HSQOBJECT arr;
    sq_getstackobj(v, -1, &arr);
    sq_addref(v, &arr);
    sq_pop(v, 1);
    sq_collectgarbage(v);
    sq_pushobject(v, arr);
    EXPECT_EQ(sq_getsize(v, -1), 1);
    sq_pop(v, 1);
    EXPECT_TRUE(sq_release(v, &arr));
}

TEST(Api, SettopAndTypeTags) {
    sqtest::Vm vm;
    HSQUIRRELVM v = vm.v;
    sq_settop(v, 3);
    EXPECT_EQ(sq_gettop(v), 3);
    EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
    sq_settop(v, 1);
    EXPECT_EQ(sq_gettop(v), 1);
    sq_pushbool(v, SQTrue);
    HSQOBJECT o;
    sq_getstackobj(v, -1, &o);
    EXPECT_EQ(o._type, 0x01000008u);
    EXPECT_EQ(o._unVal.raw, 1u);
    sq_pushinteger(v, -1);
    sq_getstackobj(v, -1, &o);
    EXPECT_EQ(o._type, 0x05000002u);
    EXPECT_EQ(o._unVal.nInteger, -1);
    sq_pushobject(v, o);
    EXPECT_EQ(sq_gettype(v, -1), OT_INTEGER);
    sq_pushstring(v, u"hello", -1);
    EXPECT_EQ(sq_getsize(v, -1), 5);
    EXPECT_EQ(sq_gettop(v), 5);
}

}  // namespace
