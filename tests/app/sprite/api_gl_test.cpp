// The sprite script API: every native with good and bad arguments, the keys
// of "spriteCreateRect", and handles that are stale, of another script's
// manager or of the wrong kind, all refused with a script error.
#include "app/sprite/SpriteApi.h"
#include "app/sprite/SpriteFont.h"
#include "app/sprite/SpriteHandles.h"
#include "base/DpathDisk.h"
#include "base/DExcept.h"
#include "base/lfmPack.h"
#include "script/Script.h"
#include "sprite_test.h"
#include "tools/formats/kzt.h"

#include <algorithm>
#include <cmath>
#include <map>

using namespace spritetest;

namespace {

// A value as text: "int 3", "float 1.5", "{height=8,width=16}" (keys sorted),
// "ptr", "null", "bool true".
std::string describe(HSQUIRRELVM vm, const HSQOBJECT& o) {
    // Reads the object by its type tag, without script conversions, so an integer and a float of
    // equal value give different text.
    switch (o._type) {
        case OT_INTEGER: return "int " + std::to_string(o._unVal.nInteger);
        case OT_FLOAT: {
            char buf[32];
            std::snprintf(buf, sizeof buf, "float %g", double(o._unVal.fFloat));
            return buf;
        }
        case OT_BOOL: return o._unVal.nInteger ? "bool true" : "bool false";
        case OT_USERPOINTER: return "ptr";
        case OT_NULL: return "null";
        case OT_TABLE: {
            // The map sorts the keys, so the text does not depend on the order in which the VM
            // stores the slots.
            std::map<std::string, std::string> slots;
            // Remembered so that the table and the iterator can be dropped together at the end,
            // whatever the loop left above them.
            const SQInteger top = sq_gettop(vm);
            sq_pushobject(vm, o);
            // The null is the iterator's start value. It sits on top of the table, which is why
            // sq_next finds the table at -2.
            sq_pushnull(vm);
            while (SQ_SUCCEEDED(sq_next(vm, -2))) {
                const SQChar* key = nullptr;
                // sq_next has pushed the key and then the value, so the key is at -2 and the value
                // at -1. A key that is not a string leaves the pointer null and is listed under an
                // empty name.
                sq_getstring(vm, -2, &key);
                HSQOBJECT v;
                sq_getstackobj(vm, -1, &v);
                // Recursion covers nested tables. Each level puts the stack back to its own
                // height, so the iteration here goes on undisturbed.
                std::string text = describe(vm, v);
                // Integers lose their prefix inside a table, "int 8" becoming "8", which gives
                // "{height=8,width=16}". Values of other types keep theirs.
                if (text.rfind("int ", 0) == 0) text = text.substr(4);
                slots[morUtf8From(key ? key : u"")] = text;
                // Drops the key and the value but keeps the iterator, which the next sq_next needs
                // on top.
                sq_pop(vm, 2);
            }
            sq_settop(vm, top);
            std::string out = "{";
            // The text starts as "{", so a size above 1 means an entry is already there and a
            // comma is due.
            for (const auto& [k, v] : slots) out += (out.size() > 1 ? "," : "") + k + "=" + v;
            return out + "}";
        }
        default: return "other";
    }
}

// Holds two scripts, each registered with a manager of its own, so that handles valid for one can
// be offered to the other.
class SpriteApiTest : public testing::Test {
protected:
    SpriteApiTest() : rig(64, 48) {
        script = new Script(&list);
        // The directory given here is the one under which spriteCreateImage looks up its names;
        // the pack image test depends on it.
        spriteRegistCreateApi(*script, rig.manager, u"menu/");
        spriteRegistApi(*script, rig.manager);
        // The second manager shares the first one's system, so what sets the two apart is the
        // objects each has made.
        other.init(rig.manager.system);
        otherScript = new Script(&list);
        spriteRegistCreateApi(*otherScript, other, u"menu/");
        spriteRegistApi(*otherScript, other);
        // Globals used throughout the tests. ren has 4 levels, 0 to 3, which the clamping tests
        // rely on, and gone holds the handle of a rect already destroyed.
        run(u"img <- spriteCreateDynamicImage(16, 8);"
            u"font <- spriteCreateFont(16);"
            u"ren <- spriteCreateRenderer(320, 240, 4);"
            u"rect <- spriteCreateRect(ren, img, {});"
            u"gone <- spriteCreateRect(ren, img, {}); spriteDestroyRect(gone);");
        // One image, renderer and rect of the other manager: live objects, yet foreign to the
        // script under test.
        run(u"oimg <- spriteCreateDynamicImage(4, 4);"
            u"oren <- spriteCreateRenderer(10, 10, 1);"
            u"orect <- spriteCreateRect(oren, oimg, {});",
            otherScript);
        // The other script's handles, handed to this script.
        for (const char16_t* name : {u"oimg", u"oren", u"orect"}) {
            // The raw pointer is copied from one root table to the other, so the first script
            // holds a handle that its own manager never gave out.
            void* p = otherScript->rootTable().getSlotUserPointer(name);
            script->rootTable().setSlotUserPointer(name, p);
        }
        // An error here would leave a global unset, and later refusals could then come about for
        // the wrong reason.
        EXPECT_TRUE(errors().empty());
        // Tests count errors exactly, so they start with an empty list.
        messages().clear();
    }

    // Runs `body` as a function with the root table as "this": its result as
    // text, "failed" when the script failed, "fatal" when it ended the game.
    std::string run(const std::u16string& body, Script* in = nullptr) {
        HSQUIRRELVM vm = (in ? in : script)->vm;
        // Kept so that the closure, the result and anything a failed call leaves behind can be
        // dropped in one step at the end.
        const SQInteger top = sq_gettop(vm);
        std::string text = "failed";
        if (SQ_SUCCEEDED(
                sq_compilebuffer(vm, body.c_str(), SQInteger(body.size()), u"test", SQTrue))) {
            // The root table is the call's only argument, its "this". That is why "x <- ..." in a
            // body makes a global that later bodies and rootOf-style lookups can see.
            sq_pushroottable(vm);
            try {
                if (SQ_SUCCEEDED(sq_call(vm, 1, SQTrue, SQTrue))) {
                    // Not given a reference of its own, so it is described while the result is
                    // still on the stack.
                    HSQOBJECT o;
                    sq_getstackobj(vm, -1, &o);
                    text = describe(vm, o);
                }
            } catch (const LExceptGame&) {
                // Raised when the engine gives up the game. The stack is put back below in this
                // case too, so the VM can be used again.
                text = "fatal";
            }
        }
        sq_settop(vm, top);
        return text;
    }

    // Looks the handle up as the natives do, so what comes back is the manager's own object and
    // tests can read its fields directly. The global has to hold a user pointer.
    SpriteRect* rectOf(const char16_t* name) {
        return spriteFindRect(script->vm, script->rootTable().getSlotUserPointer(name));
    }

    // Declared first and so destroyed last: it covers messages logged while the other members are
    // built and torn down.
    MessageScope messageScope;
    SpriteRig rig;
    SpriteManager other;
    // Declared after both managers, so the script list is destroyed before them.
    ScriptList list;
    Script* script = nullptr;
    Script* otherScript = nullptr;
};

// Stack position 2 is the first argument, after "this". This message is for a value that is no
// pointer at all, such as 5; the ones below are for a pointer that is not a live object of the
// wanted kind in the manager.
constexpr const char* kUserPointer = "[] Script Error: get user pointer from stack(2)";
constexpr const char* kImage2 = "[] Script Error: get sprite image from stack(2)";
constexpr const char* kFont3 = "[] Script Error: get sprite font from stack(3)";
constexpr const char* kRenderer2 = "[] Script Error: get sprite renderer from stack(2)";
constexpr const char* kRect2 = "[] Script Error: get sprite rect from stack(2)";

// One body with the text run should return and the single error it may log.
struct Row {
    const char16_t* body;
    std::string result;
    std::string error;  // "" for none
};

// Runs the rows in order, so a row can use globals made by an earlier one. The runner is passed in
// because run is a member of the fixture.
void check(const std::vector<Row>& rows, const std::function<std::string(const Row&)>& run) {
    for (const Row& row : rows) {
        SCOPED_TRACE(morUtf8From(row.body));
        // Cleared per row, so an error is counted for the row that caused it.
        messages().clear();
        EXPECT_EQ(run(row), row.result);
        const std::vector<std::string> e = errors();
        if (row.error.empty()) {
            EXPECT_TRUE(e.empty()) << e.front();
        } else {
            // Checked before e[0] is read. A wrong count ends this function, and the rows after it
            // are then not run.
            ASSERT_EQ(e.size(), 1u);
            EXPECT_EQ(e[0], row.error);
        }
    }
}

TEST_F(SpriteApiTest, ImageFontAndRendererNativesTakeTheirOwnKindOnly) {
    // The line height depends on the font in use, so it is read from the live font and not written
    // as a constant.
    const int32_t line = spriteFindFont(script->vm, script->rootTable().getSlotUserPointer(u"font"))
                             ->context->lineHeight;
    // The expected size of "AB" at font size 16: 16 wide for both glyphs together, and one line
    // high.
    const std::string text = "{height=" + std::to_string(line) + ",width=16}";
    // Each native gets the right kind, a wrong kind and, for some, a foreign handle. The global t
    // made by one row is used again further down. A text argument of 3 is reported but does not
    // stop the native, which goes on as for an empty text and returns width 0.
    const std::vector<Row> rows = {
        {u"return spriteGetImageSize(img);", "{height=8,width=16}", ""},
        {u"return spriteGetImageSize(font);", "null", kImage2},
        {u"return spriteGetImageSize(rect);", "null", kImage2},
        {u"return spriteGetImageSize(5);", "null", kUserPointer},
        {u"return spriteGetImageSize(oimg);", "null", kImage2},
        // Glyphs taller than the image are not drawn and take no room.
        {u"return spriteDrawImageText(img, font, \"AB\");",
         "{height=" + std::to_string(line) + ",width=0}", ""},
        {u"t <- spriteCreateDynamicImage(64, 32); return spriteDrawImageText(t, font, \"AB\");",
         text, ""},
        {u"return spriteDrawImageText(img, img, \"AB\");", "null", kFont3},
        {u"return spriteDrawImageText(ren, font, \"AB\");", "null", kImage2},
        {u"return spriteDrawImageText(t, font, 3);",
         "{height=" + std::to_string(line) + ",width=0}",
         "[] Script Error: get string from stack(4)"},
        {u"return spriteGetRendererSize(ren);", "{height=240,width=320}", ""},
        {u"return spriteGetRendererSize(rect);", "null", kRenderer2},
        {u"return spriteGetRendererSize(oren);", "null", kRenderer2},
        {u"return spriteDestroyFont(img);", "null",
         "[] Script Error: get sprite font from stack(2)"},
        {u"return spriteDestroyImage(ren);", "null", kImage2},
        {u"return spriteDestroyRenderer(img);", "null", kRenderer2},
        {u"return spriteDestroyRenderer(oren);", "null", kRenderer2},
    };
    check(rows, [&](const Row& r) { return run(r.body); });
}

TEST_F(SpriteApiTest, DestroyedObjectsAreRefusedAfterwards) {
    // A refused call still returns: spriteGetRectLevel gives 0 where the others give null. The
    // last row uses the global r from the row before it, whose renderer is gone by then.
    const std::vector<Row> rows = {
        {u"i <- spriteCreateDynamicImage(2, 2); spriteDestroyImage(i); return spriteGetImageSize(i);",
         "null", kImage2},
        {u"f <- spriteCreateFont(12); spriteDestroyFont(f); return spriteDestroyFont(f);", "null",
         "[] Script Error: get sprite font from stack(2)"},
        {u"return spriteGetRectLevel(gone);", "int 0", kRect2},
        {u"return spriteDestroyRect(gone);", "null", kRect2},
        // A renderer's rects go with it.
        {u"r <- spriteCreateRenderer(8, 8, 1); k <- spriteCreateRect(r, img, {});"
         u"spriteDestroyRenderer(r); return spriteGetRectLevel(k);",
         "int 0", kRect2},
        {u"return spriteCreateRect(r, img, {});", "null", kRenderer2},
    };
    check(rows, [&](const Row& r) { return run(r.body); });
    // Refusals changed nothing of the live objects.
    EXPECT_EQ(run(u"return spriteGetImageSize(img);"), "{height=8,width=16}");
}

TEST_F(SpriteApiTest, RectNativesRefuseEverythingButALiveRectOfTheirManager) {
    // The %s marks where the handle goes. The remaining arguments are valid, so the handle is the
    // one thing left to refuse.
    const char16_t* natives[] = {
        u"spriteDestroyRect(%s)",
        u"spriteGetRectLevel(%s)",
        u"spriteSetRectLevel(%s, 1)",
        u"spriteSetRectEnable(%s, true)",
        u"spriteSetRectDrawReverseX(%s, true)",
        u"spriteSetRectDrawReverseY(%s, true)",
        u"spriteGetRectDrawRotation(%s)",
        u"spriteSetRectDrawRotation(%s, 1.0)",
        u"spriteSetRectMapReverseX(%s, true)",
        u"spriteSetRectMapReverseY(%s, true)",
        u"spriteSetRectColor(%s, 1.0, 1.0, 1.0)",
        u"spriteSetRectAlpha(%s, 1.0)",
        u"spriteGetRectBlend(%s)",
        u"spriteSetRectBlend(%s, 1)",
        u"spriteGetRectPivotX(%s)",
        u"spriteSetRectMapHeight(%s, 3)",
        u"spriteGetRectDrawPosSize(%s)",
        u"spriteSetRectMapPosSize(%s, 1, 2, 3, 4)",
    };
    for (const char16_t* native : natives) {
        // gone is stale, orect belongs to the other manager, and img, ren and font are live but of
        // the wrong kind. With 18 natives this makes 90 calls.
        for (const char16_t* bad : {u"gone", u"orect", u"img", u"ren", u"font"}) {
            std::u16string call = native;
            // Replaces the two characters of %s, so "spriteSetRectLevel(%s, 1)" becomes
            // "spriteSetRectLevel(gone, 1)".
            call.replace(call.find(u"%s"), 2, bad);
            SCOPED_TRACE(morUtf8From(call));
            messages().clear();
            // The result is ignored because it differs from native to native; the error is what
            // they share.
            run(u"return " + call + u";");
            const std::vector<std::string> e = errors();
            // Exactly one: a native that handles four fields must report a bad handle once, not
            // once per field.
            ASSERT_EQ(e.size(), 1u);
            EXPECT_EQ(e[0], kRect2);
        }
    }
    // The live rect and the other script's rect are as they were.
    SpriteRect* r = rectOf(u"rect");
    // The calls above tried to set level and blend to 1, so the zeros show that nothing was
    // written to the live rect by mistake.
    EXPECT_EQ(r->level, 0);
    EXPECT_EQ(r->blend, 0);
    EXPECT_EQ(r->flags, SPRITE_RECT_NEW);
    // Asked through its own script, where the handle is valid, so a result without refusal also
    // shows that the rect is still alive.
    EXPECT_EQ(run(u"return spriteGetRectLevel(orect);", otherScript), "int 0");
}

TEST_F(SpriteApiTest, FieldNativesReadAndWriteTheirFieldAndMarkTheChange) {
    struct Field {
        // Used to build both native names: "PivotX" gives spriteSetRectPivotX and
        // spriteGetRectPivotX.
        const char16_t* name;
        int32_t SpriteRect::*field;
        // The one change flag the setter should raise: draw for pivot and draw fields, map for map
        // fields.
        uint32_t mark;
    };
    const Field fields[] = {
        {u"PivotX", &SpriteRect::pivotX, SPRITE_RECT_DRAW_CHANGED},
        {u"PivotY", &SpriteRect::pivotY, SPRITE_RECT_DRAW_CHANGED},
        {u"DrawX", &SpriteRect::drawX, SPRITE_RECT_DRAW_CHANGED},
        {u"DrawY", &SpriteRect::drawY, SPRITE_RECT_DRAW_CHANGED},
        {u"DrawWidth", &SpriteRect::drawWidth, SPRITE_RECT_DRAW_CHANGED},
        {u"DrawHeight", &SpriteRect::drawHeight, SPRITE_RECT_DRAW_CHANGED},
        {u"MapX", &SpriteRect::mapX, SPRITE_RECT_MAP_CHANGED},
        {u"MapY", &SpriteRect::mapY, SPRITE_RECT_MAP_CHANGED},
        {u"MapWidth", &SpriteRect::mapWidth, SPRITE_RECT_MAP_CHANGED},
        {u"MapHeight", &SpriteRect::mapHeight, SPRITE_RECT_MAP_CHANGED},
    };
    SpriteRect* r = rectOf(u"rect");
    // Grows by 13 per field, from -40 to 77, so each field gets a different value and an accessor
    // bound to a neighbouring field is noticed. The first four are negative.
    int32_t value = -40;
    for (const Field& f : fields) {
        SCOPED_TRACE(morUtf8From(f.name));
        // Both marks are cleared and the other flags kept, so the check below sees exactly what
        // this setter raised.
        r->flags &= ~(SPRITE_RECT_DRAW_CHANGED | SPRITE_RECT_MAP_CHANGED);
        const std::u16string v = morUtf16FromUtf8(std::to_string(value));
        EXPECT_EQ(run(u"spriteSetRect" + std::u16string(f.name) + u"(rect, " + v + u"); return 0;"),
                  "int 0");
        // Read from the struct and not through the getter, so a setter and a getter that share a
        // wrong field cannot hide each other.
        EXPECT_EQ(r->*(f.field), value);
        EXPECT_EQ(r->flags & (SPRITE_RECT_DRAW_CHANGED | SPRITE_RECT_MAP_CHANGED), f.mark);
        EXPECT_EQ(run(u"return spriteGetRect" + std::u16string(f.name) + u"(rect);"),
                  "int " + std::to_string(value));
        // A float is truncated; a string is refused.
        run(u"spriteSetRect" + std::u16string(f.name) + u"(rect, 7.9);");
        EXPECT_EQ(r->*(f.field), 7);
        messages().clear();
        run(u"spriteSetRect" + std::u16string(f.name) + u"(rect, \"x\");");
        // Counts the string's refusal alone, as the messages were cleared just before it.
        EXPECT_EQ(errors().size(), 1u);
        value += 13;
    }
    // The last field's refusal may still be in the list, hence one and not zero.
    EXPECT_TRUE(errors().size() <= 1);
}

TEST_F(SpriteApiTest, CompoundNativesUseTheSlotsInTableOrder) {
    SpriteRect* r = rectOf(u"rect");
    // All rows work on the same rect. The numbers rise through the table, so swapped slots would
    // show. In the first row the rect is at stack 2 and x at 3, so the absent y is reported at 4,
    // and the body still runs on to return 0.
    const std::vector<Row> rows = {
        {u"spriteSetRectDrawPos(rect, 1); return 0;", "int 0",
         "[] Script Error: get integer from stack(4)"},
        {u"spriteSetRectPivotPos(rect, 1, 2); return spriteGetRectPivotPos(rect);", "{x=1,y=2}",
         ""},
        {u"spriteSetRectDrawPos(rect, 3, 4); return spriteGetRectDrawPos(rect);", "{x=3,y=4}", ""},
        {u"spriteSetRectDrawSize(rect, 5, 6); return spriteGetRectDrawSize(rect);",
         "{height=6,width=5}", ""},
        {u"spriteSetRectDrawPosSize(rect, 7, 8, 9, 10); return spriteGetRectDrawPosSize(rect);",
         "{height=10,width=9,x=7,y=8}", ""},
        {u"spriteSetRectMapPos(rect, 11, 12); return spriteGetRectMapPos(rect);", "{x=11,y=12}",
         ""},
        {u"spriteSetRectMapSize(rect, 13, 14); return spriteGetRectMapSize(rect);",
         "{height=14,width=13}", ""},
        {u"spriteSetRectMapPosSize(rect, 15, 16, 17, 18); return spriteGetRectMapPosSize(rect);",
         "{height=18,width=17,x=15,y=16}", ""},
    };
    check(rows, [&](const Row& row) { return run(row.body); });
    EXPECT_EQ(r->pivotX, 1);
    // The last write counts: spriteSetRectDrawPos set 3 and spriteSetRectDrawPosSize then put 7
    // over it.
    EXPECT_EQ(r->drawX, 7);
    EXPECT_EQ(r->drawHeight, 10);
    EXPECT_EQ(r->mapX, 15);
    EXPECT_EQ(r->mapHeight, 18);
}

TEST_F(SpriteApiTest, FlagLevelRotationColourAndBlendNatives) {
    SpriteRect* r = rectOf(u"rect");
    // The renderer has 4 levels, so -4 is clamped to 0 and 40 to 3. The blend value is stored as
    // given, 7 included. An integer is not taken for a boolean, and a colour with two of its three
    // parts is reported at the third, stack position 5.
    const std::vector<Row> rows = {
        {u"spriteSetRectLevel(rect, 2); return spriteGetRectLevel(rect);", "int 2", ""},
        {u"spriteSetRectLevel(rect, -4); return spriteGetRectLevel(rect);", "int 0", ""},
        {u"spriteSetRectLevel(rect, 40); return spriteGetRectLevel(rect);", "int 3", ""},
        {u"spriteSetRectDrawRotation(rect, 90); return spriteGetRectDrawRotation(rect);",
         "float 90", ""},
        {u"spriteSetRectBlend(rect, 7); return spriteGetRectBlend(rect);", "int 7", ""},
        {u"spriteSetRectBlend(rect, 1); return spriteGetRectBlend(rect);", "int 1", ""},
        {u"spriteSetRectEnable(rect, 1); return 0;", "int 0",
         "[] Script Error: get bool from stack(3)"},
        {u"spriteSetRectColor(rect, 0.5, 1); return 0;", "int 0",
         "[] Script Error: get float from stack(5)"},
    };
    check(rows, [&](const Row& row) { return run(row.body); });
    // Scripts give degrees and the rect stores radians: 90 becomes 1.5707963, and the getter turns
    // it back into 90.
    EXPECT_NEAR(r->rotation, 1.5707963f, 1e-6f);

    struct Flag {
        const char16_t* native;
        // The flag the native switches, and the change mark it must raise along with it. Enabling
        // has mark 0, as it alters neither the draw nor the map data.
        uint32_t bit, mark;
    };
    const Flag flags[] = {
        {u"spriteSetRectEnable", SPRITE_RECT_ENABLE, 0},
        {u"spriteSetRectDrawReverseX", SPRITE_RECT_DRAW_REVERSE_X, SPRITE_RECT_DRAW_CHANGED},
        {u"spriteSetRectDrawReverseY", SPRITE_RECT_DRAW_REVERSE_Y, SPRITE_RECT_DRAW_CHANGED},
        {u"spriteSetRectMapReverseX", SPRITE_RECT_MAP_REVERSE_X, SPRITE_RECT_MAP_CHANGED},
        {u"spriteSetRectMapReverseY", SPRITE_RECT_MAP_REVERSE_Y, SPRITE_RECT_MAP_CHANGED},
    };
    for (const Flag& f : flags) {
        SCOPED_TRACE(morUtf8From(f.native));
        // Starts with the tested bit off, except for enable itself. The comparison covers the
        // whole word, so a stray flag would fail it.
        r->flags = SPRITE_RECT_ENABLE;
        run(std::u16string(f.native) + u"(rect, true);");
        EXPECT_EQ(r->flags, SPRITE_RECT_ENABLE | f.bit | f.mark);
        // Now the bit is on. Clearing it has to raise the change mark as well; for enable the word
        // ends up as 0.
        r->flags = SPRITE_RECT_ENABLE | f.bit;
        run(std::u16string(f.native) + u"(rect, false);");
        EXPECT_EQ(r->flags, (SPRITE_RECT_ENABLE & ~f.bit) | f.mark);
    }

    // Parts outside 0 to 1 are clamped: 1.5 gives FF and -2 gives 00. With 0.25 as 40 and alpha
    // 0.5 as 80 the vertex colour is 80FF4000, alpha first, and all vertices carry it.
    run(u"spriteSetRectColor(rect, 1.5, 0.25, -2); spriteSetRectAlpha(rect, 0.5);");
    for (const L3D_RENDERER_VERTEX& v : r->vertices) EXPECT_EQ(v.diffuse, 0x80FF4000u);
}

TEST_F(SpriteApiTest, CreateRectStartsFromTheImageAndTakesTheKeysInOrder) {
    // The source for the base keys. Its position, size and pivot values are all different from one
    // another and from the defaults, so a copy into the wrong field is noticed.
    run(u"src <- spriteCreateRect(ren, img, {level = 2, mapX = 1, mapY = 2, mapWidth = 3,"
        u" mapHeight = 4, pivotX = 5, pivotY = 6, drawX = 7, drawY = 8, drawWidth = 9,"
        u" drawHeight = 10, drawRotation = 90, blend = 3});");
    // The base rows below need src; going on without it would only produce follow-up errors.
    ASSERT_TRUE(errors().empty()) << errors().front();
    struct Expect {
        int32_t level, mapX, mapY, mapW, mapH, pivotX, pivotY, drawX, drawY, drawW, drawH;
        // Kept as a yes or no, since the one rotation used is 90 degrees, compared as radians
        // below.
        bool rotated;
        int32_t blend;
    };
    struct Case {
        const char16_t* params;
        Expect e;
    };
    // With no keys the map covers the 16 x 8 image and the draw size follows the map. An explicit
    // or copied draw size is left alone: baseDraw with mapWidth 1 keeps 9 x 10, while drawWidth 5
    // fixes the width only and the height stays 8. Each base key copies its own group, and base
    // copies them all, with single keys such as drawX = 10 applied on top.
    const Case cases[] = {
        {u"{}", {0, 0, 0, 16, 8, 0, 0, 0, 0, 16, 8, false, 0}},
        {u"{mapWidth = 32, mapHeight = 16}", {0, 0, 0, 32, 16, 0, 0, 0, 0, 32, 16, false, 0}},
        {u"{base = src}", {2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, true, 3}},
        {u"{base = src, drawX = 10}", {2, 1, 2, 3, 4, 5, 6, 10, 8, 9, 10, true, 3}},
        {u"{baseLevel = src}", {2, 0, 0, 16, 8, 0, 0, 0, 0, 16, 8, false, 0}},
        // The draw size follows the copied map size, since it was not set.
        {u"{baseMap = src}", {0, 1, 2, 3, 4, 0, 0, 0, 0, 3, 4, false, 0}},
        {u"{basePivot = src}", {0, 0, 0, 16, 8, 5, 6, 0, 0, 16, 8, false, 0}},
        {u"{baseDraw = src}", {0, 0, 0, 16, 8, 0, 0, 7, 8, 9, 10, true, 0}},
        {u"{baseDraw = src, mapWidth = 1}", {0, 0, 0, 1, 8, 0, 0, 7, 8, 9, 10, true, 0}},
        {u"{baseBlend = src}", {0, 0, 0, 16, 8, 0, 0, 0, 0, 16, 8, false, 3}},
        {u"{drawWidth = 5}", {0, 0, 0, 16, 8, 0, 0, 0, 0, 5, 8, false, 0}},
        {u"{drawX = 2.7, level = 1.2}", {1, 0, 0, 16, 8, 0, 0, 2, 0, 16, 8, false, 0}},
        // The level is clamped like spriteSetRectLevel's.
        {u"{level = 50}", {3, 0, 0, 16, 8, 0, 0, 0, 0, 16, 8, false, 0}},
        {u"{level = -50}", {0, 0, 0, 16, 8, 0, 0, 0, 0, 16, 8, false, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(morUtf8From(c.params));
        messages().clear();
        // Each row puts a new rect into the global made, which rectOf reads back below.
        EXPECT_EQ(run(u"made <- spriteCreateRect(ren, img, " + std::u16string(c.params) +
                      u"); return made;"),
                  "ptr");
        EXPECT_TRUE(errors().empty());
        SpriteRect* r = rectOf(u"made");
        ASSERT_NE(r, nullptr);
        const Expect& e = c.e;
        EXPECT_EQ(r->level, e.level);
        EXPECT_EQ(r->mapX, e.mapX);
        EXPECT_EQ(r->mapY, e.mapY);
        EXPECT_EQ(r->mapWidth, e.mapW);
        EXPECT_EQ(r->mapHeight, e.mapH);
        EXPECT_EQ(r->pivotX, e.pivotX);
        EXPECT_EQ(r->pivotY, e.pivotY);
        EXPECT_EQ(r->drawX, e.drawX);
        EXPECT_EQ(r->drawY, e.drawY);
        EXPECT_EQ(r->drawWidth, e.drawW);
        EXPECT_EQ(r->drawHeight, e.drawH);
        // The source was given 90 degrees, so a copied rotation has to arrive as radians, without
        // being converted twice.
        EXPECT_NEAR(r->rotation, e.rotated ? 1.5707963f : 0.0f, 1e-6f);
        EXPECT_EQ(r->blend, e.blend);
        // A rect is marked as new whatever its base was; neither the source's flags nor change
        // marks from the keys show up here.
        EXPECT_EQ(r->flags, SPRITE_RECT_NEW);
        EXPECT_EQ(r->image,
                  spriteFindImage(script->vm, script->rootTable().getSlotUserPointer(u"img")));
    }
}

TEST_F(SpriteApiTest, CreateRectRefusesBadRenderersImagesParamsAndBases) {
    // A bad renderer or image, or parameters that are no table, mean no rect and a null result. A
    // bad base is reported but the rect is made all the same, which is why those rows compare with
    // null and expect true.
    const std::vector<Row> rows = {
        {u"return spriteCreateRect(img, img, {});", "null", kRenderer2},
        {u"return spriteCreateRect(ren, ren, {});", "null",
         "[] Script Error: get sprite image from stack(3)"},
        {u"return spriteCreateRect(ren, oimg, {});", "null",
         "[] Script Error: get sprite image from stack(3)"},
        {u"return spriteCreateRect(oren, img, {});", "null", kRenderer2},
        {u"return spriteCreateRect(ren, img, 3);", "null",
         "[] Script Error: get table from stack(4)"},
        {u"return spriteCreateRect(ren, img, {base = img}) != null;", "bool true",
         "[] Script Error: get sprite rect from slot(base)"},
        {u"return spriteCreateRect(ren, img, {baseMap = gone}) != null;", "bool true",
         "[] Script Error: get sprite rect from slot(baseMap)"},
        {u"return spriteCreateRect(ren, img, {baseDraw = orect}) != null;", "bool true",
         "[] Script Error: get sprite rect from slot(baseDraw)"},
        {u"return spriteCreateRect(ren, img, {baseBlend = 4}) != null;", "bool true",
         "[] Script Error: get sprite rect from slot(baseBlend)"},
    };
    check(rows, [&](const Row& row) { return run(row.body); });
}

TEST_F(SpriteApiTest, CreationNatives) {
    // The renderer without its level count and the font with a boolean size both come back as
    // pointers: the error is reported and creation goes on with 0. The image of -1 x 5 ends in an
    // exception instead, with no script error logged.
    const std::vector<Row> rows = {
        {u"return spriteGetImageSize(spriteCreateDynamicImage(3, 5));", "{height=5,width=3}", ""},
        {u"return spriteGetRendererSize(spriteCreateRenderer(640, 480, 2));",
         "{height=480,width=640}", ""},
        {u"return spriteCreateFont(12) != null;", "bool true", ""},
        // Refused arguments read as 0 when the report did not end the game.
        {u"return spriteCreateRenderer(640, 480);", "ptr",
         "[] Script Error: get integer from stack(4)"},
        {u"return spriteCreateFont(true);", "ptr", "[] Script Error: get integer from stack(2)"},
        // An image of no pixels cannot be made: the device's error ends the game.
        {u"return spriteCreateDynamicImage(-1, 5);", "fatal", ""},
    };
    check(rows, [&](const Row& row) { return run(row.body); });
    // A renderer of no levels has one; negative sizes count as 0.
    run(u"z <- spriteCreateRenderer(-5, 10, -2); zr <- spriteCreateRect(z, img, {level = 3});");
    // The width of -5 is stored as 0, while the valid height of 10 is kept.
    EXPECT_EQ(run(u"return spriteGetRendererSize(z);"), "{height=10,width=0}");
    // Level 3 was asked for, but a renderer with a single level has only level 0 to clamp it to.
    EXPECT_EQ(run(u"return spriteGetRectLevel(zr);"), "int 0");
}

TEST_F(SpriteApiTest, PackImagesAreTakenUnderTheDirectoryAndScaled) {
    lfmReleasePacks();
    // The directory is new, so listings remembered from earlier lookups are dropped before files
    // are searched in it.
    vosk::DpathForgetListings();
    const std::string app = packfix::MakeTempDir("spritepack") + "/";
    lfmSetApplicationDirectory(app.c_str());
    toolfmt::RgbaImage bmp;
    bmp.width = 4;
    bmp.height = 2;
    // Four bytes per pixel for 4 x 2 pixels, all FF: an opaque white picture.
    bmp.pixels.assign(4 * 2 * 4, 0xFF);
    // The script will ask for "title" only. The menu/ part comes from the directory registered in
    // the fixture, and the extension is found by the lookup.
    packfix::WriteFile(app + "res/menu/title.bmp", toolfmt::BmpWrite(bmp, false));
    rig.manager.system.pack = lfmRegistPack("res");
    // The 4 x 2 picture is reported as 8 x 4.
    rig.manager.system.resScale = 2;
    EXPECT_EQ(run(u"t <- spriteCreateImage(\"title\"); return spriteGetImageSize(t);"),
              "{height=4,width=8}");
    EXPECT_TRUE(errors().empty());
    // The same name twice shares the device's texture.
    run(u"t2 <- spriteCreateImage(\"title\");");
    SpriteImage* a = spriteFindImage(script->vm, script->rootTable().getSlotUserPointer(u"t"));
    SpriteImage* b = spriteFindImage(script->vm, script->rootTable().getSlotUserPointer(u"t2"));
    // Both lookups must succeed before the textures are compared, otherwise null would be
    // dereferenced.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->texture.get(), b->texture.get());
    // The packs and the application directory are process-wide, so they are put back for the tests
    // that follow.
    lfmReleasePacks();
    lfmSetApplicationDirectory(nullptr);
}

TEST_F(SpriteApiTest, ScriptsDriveWhatIsDrawn) {
    // A 32 x 16 rect made from the map size alone covers (0, 0)-(31, 15) of
    // a canvas the size of the screen.
    run(u"w <- spriteCreateRenderer(64, 48, 1); white <- spriteCreateDynamicImage(32, 16);"
        u"box <- spriteCreateRect(w, white, {mapWidth = 32, mapHeight = 16});");
    SpriteImage* white =
        spriteFindImage(script->vm, script->rootTable().getSlotUserPointer(u"white"));
    // A dynamic image has no defined content to count on here, so the test paints it white through
    // the texture.
    L3DTexture* t = white->texture.get();
    int32_t pitch = 0;
    auto* bits = static_cast<uint8_t*>(t->Lock(t->width, t->height, &pitch));
    // Rows are pitch bytes apart, which may be more than width times 4, so each row's start is
    // worked out from the pitch.
    for (uint32_t y = 0; y < t->height; ++y)
        std::fill_n(reinterpret_cast<uint32_t*>(bits + y * size_t(pitch)), t->width, 0xFFFFFFFFu);
    // Unlocked before the frame is drawn, so the renderer works with the pixels just written.
    t->texture->UnlockRect(0);
    // The other renderer's rects are off screen.
    run(u"spriteSetRectEnable(rect, false);");
    // Finds the area that differs from opaque black, the colour of an untouched screen. The
    // corners are inclusive, so a width of 32 from 0 ends at 31.
    Box box = changed(rig.frame(), 0xFF000000u);
    EXPECT_EQ(box.x0, 0);
    EXPECT_EQ(box.y0, 0);
    EXPECT_EQ(box.x1, 31);
    EXPECT_EQ(box.y1, 15);
    // The position moves the same rect and the colour is multiplied with the white image, which
    // leaves pure green.
    run(u"spriteSetRectDrawPos(box, 10, 20); spriteSetRectColor(box, 0.0, 1.0, 0.0);");
    const d3d9test::Image out = rig.frame();
    box = changed(out, 0xFF000000u);
    EXPECT_EQ(box.x0, 10);
    EXPECT_EQ(box.y0, 20);
    // The rect now covers (10, 20) to (41, 35), so (12, 22) lies well inside it and away from its
    // edges.
    EXPECT_EQ(out.rgb(12, 22), 0x00FF00u);
    // The script handle is destroyed while its renderer lives on; the next frame must show nothing
    // of the rect.
    run(u"spriteDestroyRect(box);");
    EXPECT_TRUE(changed(rig.frame(), 0xFF000000u).empty());
    // Nothing has cleared the messages since the test began, so this covers every script run
    // above.
    EXPECT_TRUE(errors().empty());
}

}  // namespace
