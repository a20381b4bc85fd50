// Storage of the runtime's values: table nodes through inserts, deletes and growth against a
// model, strings whose hashes collide, and weak references kept outside their objects.
#include <gtest/gtest.h>

#include <cstdint>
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
