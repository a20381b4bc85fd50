// Storage of the runtime's values: table nodes through inserts, deletes and growth against a
// model, keys of every type, strings whose hashes collide, and weak references kept outside
// their objects (strings among them).
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/squirrel/sqc_test_util.h"

namespace {

// Keys of four kinds: integers, strings, floats and arrays (reference keys).
struct KeyMaker {
    HSQUIRRELVM v;
    std::vector<HSQOBJECT> arrays;
    explicit KeyMaker(HSQUIRRELVM vm, int narrays) : v(vm) {
        for (int i = 0; i < narrays; i++) {
            sq_newarray(v, 0);
            HSQOBJECT o;
            sq_getstackobj(v, -1, &o);
            sq_addref(v, &o);
            arrays.push_back(o);
            sq_pop(v, 1);
        }
    }
    ~KeyMaker() {
        for (HSQOBJECT& o : arrays) sq_release(v, &o);
    }
    // Pushes key number k and returns its name in the model.
    std::string Push(uint32_t k) {
        switch (k % 4) {
            case 0: sq_pushinteger(v, (SQInteger)(k / 4) - 50); return "i" + std::to_string(k);
            case 1: {
                std::u16string s = u"s" + Utf8ToUtf16(std::to_string(k / 4));
                sq_pushstring(v, s.data(), (SQInteger)s.size());
                return "s" + std::to_string(k);
            }
            case 2: sq_pushfloat(v, (SQFloat)(k / 4) + 0.5f); return "f" + std::to_string(k);
            default:
                sq_pushobject(v, arrays[(k / 4) % arrays.size()]);
                return "a" + std::to_string(k);
        }
    }
};

TEST(TableStorage, InsertsDeletesAndGrowthMatchAModel) {
    sqtest::Vm vm;
    HSQUIRRELVM v = vm.v;
    const uint32_t kKeys = 4 * 60;  // 60 of each kind; array keys are 60 distinct arrays
    KeyMaker keys(v, 60);
    sq_newtable(v);
    std::map<std::string, SQInteger> model;
    uint32_t rng = 12345;
    auto next = [&]() {
        rng = rng * 1103515245u + 12345u;
        return rng >> 8;
    };
    for (int step = 0; step < 20000; step++) {
        uint32_t op = next() % 10, k = next() % kKeys;
        // Grow for the first half, then shrink through deletions, so the node array both
        // grows and halves while keys move between collision chains.
        bool grow = step < 10000;
        std::string name = keys.Push(k);
        if (op < (grow ? 6u : 2u)) {
            sq_pushinteger(v, step);
            ASSERT_TRUE(SQ_SUCCEEDED(sq_newslot(v, -3, SQFalse)));
            model[name] = step;
        } else if (op < 8) {
            ASSERT_TRUE(SQ_SUCCEEDED(sq_rawdeleteslot(v, -2, SQFalse)));
            model.erase(name);
        } else {
            bool found = SQ_SUCCEEDED(sq_rawget(v, -2));
            ASSERT_EQ(found, model.count(name) != 0) << name << " at step " << step;
            if (found) {
                SQInteger val = -1;
                sq_getinteger(v, -1, &val);
                EXPECT_EQ(val, model[name]) << name;
                sq_pop(v, 1);
            }
        }
        ASSERT_EQ(sq_gettop(v), 1);
        ASSERT_EQ(sq_getsize(v, -1), (SQInteger)model.size()) << "at step " << step;
    }
    // Iteration visits every live slot once.
    std::map<SQInteger, int> seen;
    sq_pushnull(v);
    while (SQ_SUCCEEDED(sq_next(v, -2))) {
        SQInteger val;
        sq_getinteger(v, -1, &val);
        seen[val]++;
        sq_pop(v, 2);
    }
    sq_pop(v, 1);
    std::map<SQInteger, int> expected;
    for (auto& kv : model) expected[kv.second]++;
    EXPECT_EQ(seen, expected);
}

TEST(TableStorage, KeysOfEveryTypeKeepTheirTypeAndIdentity) {
    // A node keeps its key's type in a compact form beside the chain link: every kind of key
    // must come back as itself through collisions, moves, growth and deletions.
    EXPECT_EQ(sqctest::RunSource(R"(
function gen() { yield 1; }
class K { }
local keys = [true, false, print], tables = [];
for (local i = 0; i < 40; i++) {
    local tb = {};
    tables.append(tb);
    foreach (k in [i, i + 0.25, "s" + i, tb, [i], function() {}, K(), gen(), newthread(gen)])
        keys.append(k);
}
local t = {};
foreach (k in keys) t[k] <- typeof k;
// Weak references are keys of their own (read out of an array they give their object).
foreach (tb in tables) t[tb.weakref()] <- "weakref";
local n = t.len();
for (local i = 0; i < keys.len(); i += 2) delete t[keys[i]];
local ok = 0, bad = 0, present = 0, same = 0, weak = 0;
foreach (k, v in t) {
    if (typeof k == v) ok++; else bad++;
}
for (local i = 0; i < keys.len(); i++) {
    if (keys[i] in t) present++;
    if (i % 2 == 1 && t[keys[i]] == typeof keys[i]) same++;
}
foreach (tb in tables) if (t[tb.weakref()] == "weakref") weak++;
print(n + " " + t.len() + " " + ok + " " + bad + " " + present + " " + same + " " + weak + "\n");
)"),
              "403 221 221 0 181 181 40\n");
}

TEST(TableStorage, HostKeysKeepTheirWholePayload) {
    // User pointers are keys with all 64 bits of the pointer; user data are reference keys.
    sqtest::Vm vm;
    HSQUIRRELVM v = vm.v;
    const uintptr_t ptrs[] = {
        0, 1, 0x7FFFFFFFu, 0xFFFFFFFFu, 0x100000000ull, 0xFFFF800000001234ull, ~(uintptr_t)0};
    sq_newtable(v);
    for (size_t i = 0; i < std::size(ptrs); i++) {
        sq_pushuserpointer(v, reinterpret_cast<SQUserPointer>(ptrs[i]));
        sq_pushinteger(v, (SQInteger)i);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_newslot(v, -3, SQFalse)));
    }
    sq_newuserdata(v, 8);
    HSQOBJECT ud;
    sq_getstackobj(v, -1, &ud);
    sq_pushinteger(v, 100);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_newslot(v, -3, SQFalse)));
    EXPECT_EQ(sq_getsize(v, -1), (SQInteger)std::size(ptrs) + 1);
    std::map<uintptr_t, SQInteger> seen;
    int userdata = 0;
    sq_pushnull(v);
    while (SQ_SUCCEEDED(sq_next(v, -2))) {
        SQInteger val = -1;
        sq_getinteger(v, -1, &val);
        if (sq_gettype(v, -2) == OT_USERPOINTER) {
            SQUserPointer p = nullptr;
            sq_getuserpointer(v, -2, &p);
            seen[reinterpret_cast<uintptr_t>(p)] = val;
        } else {
            EXPECT_EQ(sq_gettype(v, -2), OT_USERDATA);
            HSQOBJECT k;
            sq_getstackobj(v, -2, &k);
            EXPECT_EQ(k._unVal.pUserData, ud._unVal.pUserData);
            EXPECT_EQ(val, 100);
            userdata++;
        }
        sq_pop(v, 2);
    }
    sq_pop(v, 1);
    EXPECT_EQ(userdata, 1);
    ASSERT_EQ(seen.size(), std::size(ptrs));
    for (size_t i = 0; i < std::size(ptrs); i++) EXPECT_EQ(seen[ptrs[i]], (SQInteger)i);
    sq_pushuserpointer(v, reinterpret_cast<SQUserPointer>(0xFFFF800000001234ull));
    ASSERT_TRUE(SQ_SUCCEEDED(sq_rawget(v, -2)));
    SQInteger got = -1;
    sq_getinteger(v, -1, &got);
    EXPECT_EQ(got, 5);
    sq_pop(v, 2);
}

TEST(StringStorage, KeysWhoseHashesCollideStayDistinct) {
    // From 64 code units on, the hash reads only the first third of the text: strings that
    // differ at the end share a hash.
    EXPECT_EQ(sqctest::RunSource(R"(
local base = "";
for (local i = 0; i < 70; i++) base += "x";
local t = {};
for (local c = 0; c < 30; c++) t[base + c] <- c;
local ok = 0;
for (local c = 0; c < 30; c++) if (t[base + c] == c) ok++;
print(ok + " " + t.len() + " " + (base + 7).len() + "\n");
local e = "";
t[e] <- "empty";
print(t[""] + " " + (base.slice(0, 0) == e) + " " + base.slice(60).len() + "\n");
)"),
              "30 30 71\nempty true 10\n");
}

TEST(WeakReferences, FollowTheirObjectsInEitherOrderOfDeath) {
    EXPECT_EQ(sqctest::RunSource(R"(
local objs = [], weaks = [];
for (local i = 0; i < 300; i++) {
    local t = {n = i};
    objs.append(t);
    weaks.append(t.weakref());
}
for (local i = 0; i < 300; i += 2) objs[i] = null;
local alive = 0, sum = 0;
// Reading a weak reference out of a container gives its object, or null once it died.
foreach (r in weaks) {
    if (r != null) { alive++; sum += r.n; }
}
print(alive + " " + sum + "\n");
local keep = {x = 7};
local w1 = keep.weakref();
print((w1 == keep.weakref()) + "\n");
w1 = null;
local w2 = keep.weakref();
print(w2.ref().x + "\n");
local s = "some text";
local ws = s.weakref();
keep = null;
print((w2.ref() == null) + " " + ws.ref() + "\n");
weaks = null;
objs = null;
print("done\n");
)"),
              "150 22500\ntrue\n7\ntrue some text\ndone\n");
}

TEST(WeakReferences, ToStringsSurviveStringTableGrowthAndDieWithTheirStrings) {
    // A string marks that it has a weak reference in its intern-chain link: the mark must
    // survive the table's growth and the removal of its neighbours, and go with either death.
    EXPECT_EQ(sqctest::RunSource(R"(
local keep = [], weaks = [];
for (local i = 2999; i >= 0; i--) {
    local s = "w" + i;
    weaks.append(s.weakref());
    if (i % 3 == 0) keep.append(s);
}
local more = [];
for (local i = 0; i < 5000; i++) more.append("m" + i);
local alive = 0, right = 0;
foreach (j, r in weaks) {
    if (r != null) { alive++; if (r == "w" + (2999 - j)) right++; }
}
print(alive + " " + right + "\n");
// Made again after its death, a string is a new one with a weak reference of its own.
local again = "w" + 1;
print((weaks[2998] == null) + " " + (again.weakref().ref() == again) + " " +
      (weaks[2998] == null) + "\n");
more = null;
keep = null;
print((weaks[2] == null) + " " + (weaks[5] == null) + " " + (weaks[1000] == null) + "\n");
local lone = "x" + 5;
local lw = lone.weakref();
lw = null;
lw = lone.weakref();
print((lw.ref() == lone) + " " + (lone.weakref() == lw) + "\n");
)"),
              "1000 1000\ntrue true true\ntrue true true\ntrue true\n");
}

TEST(WeakReferences, ReadThroughFieldsAndSlotsGiveTheirObjects) {
    // Fields of instances and slots of tables holding a weak reference read as its object
    // (null once it died); methods and plain values read as stored.
    EXPECT_EQ(sqctest::RunSource(R"(
class C {
    w = null;
    n = 3;
    function get() { return w; }
}
local target = {x = 5};
local c = C();
c.w = target.weakref();
local t = {w = target.weakref(), n = 4};
print((c.w == target) + " " + (c.get() == target) + " " + (t.w == target) + "\n");
print(c.n + " " + t.n + " " + typeof c.get + "\n");
target = null;
print((c.w == null) + " " + (t.w == null) + " " + (c.get() == null) + "\n");
)"),
              "true true true\n3 4 function\ntrue true true\n");
}

}  // namespace
