// Handles to script values, slot readers and writers, and the stack readers of native calls.
#pragma once

#include <cstdint>

#include "squirrel/squirrel.h"

// The view of one native call's stack: index 1 is "this", the script's arguments start at 2 and
// the native closure's free variable sits at `top`.
struct ScriptArgs {
    HSQUIRRELVM vm;
    int32_t top;
};

// A handle to one script value. A ref-counted value is held with one VM reference for as long
// as the handle holds it. A handle must not outlive its VM.
class ScriptObject {
public:
    HSQUIRRELVM vm;
    HSQOBJECT value;

    ScriptObject();
    explicit ScriptObject(HSQUIRRELVM vm);
    // Takes a reference on `object`.
    ScriptObject(HSQUIRRELVM vm, const HSQOBJECT& object);
    ScriptObject(const ScriptObject& other);
    ScriptObject(ScriptObject&& other) noexcept;
    ~ScriptObject();
    ScriptObject& operator=(const ScriptObject& other);
    ScriptObject& operator=(ScriptObject&& other) noexcept;

    // Handle of the value at the stack top; the stack is unchanged.
    static ScriptObject fromStackTop(HSQUIRRELVM vm);
    // Handle of the value at `index` of a native call (1 to top); reports otherwise.
    static ScriptObject fromStack(const ScriptArgs& args, int32_t index);
    static ScriptObject rootTable(HSQUIRRELVM vm);
    static ScriptObject newTable(HSQUIRRELVM vm);
    static ScriptObject newArray(HSQUIRRELVM vm, int32_t size = 0);

    SQObjectType type() const { return value._type; }
    bool isNull() const { return value._type == OT_NULL; }
    void push() const { sq_pushobject(vm, value); }
    // Drops the value; the handle stays bound to its VM.
    void reset();

    void setInteger(int32_t v);
    void setFloat(float v);
    void setBool(bool v);
    void setString(const char16_t* text);
    void setUserPointer(void* p);

    // Reads of this value as a number; non-numeric values read as 0.
    int32_t toInt() const;
    float toFloat() const;

    // Slots of a table, class or instance. Each leaves the stack top as it found it, except
    // pushSlot, which leaves the slot value on the stack when it returns true.
    bool pushSlot(const char16_t* name) const;
    ScriptObject getSlot(const char16_t* name) const;
    bool hasSlot(const char16_t* name) const;
    ScriptObject findSlot(const char16_t* name) const;
    int32_t getSlotInt(const char16_t* name) const;
    float getSlotFloat(const char16_t* name) const;
    bool getSlotBool(const char16_t* name) const;
    // Points into the VM's string while this value holds it; "" when absent or not a string.
    const char16_t* getSlotString(const char16_t* name) const;
    void* getSlotUserPointer(const char16_t* name) const;

    // Stores create or replace a slot of a table or class (an instance's existing slot is
    // replaced); other targets report "can't set value(name)".
    void setSlotInt(const char16_t* name, int32_t v) const;
    void setSlotFloat(const char16_t* name, float v) const;
    void setSlotBool(const char16_t* name, bool v) const;
    void setSlotString(const char16_t* name, const char16_t* text) const;
    void setSlotUserPointer(const char16_t* name, void* p) const;
    void setSlotObject(const char16_t* name, const ScriptObject& object) const;

    // Element count of a table, array, string or user data.
    int32_t getSize() const;
    // Array (or table with integer keys) elements.
    ScriptObject getAt(int32_t index) const;
    ScriptObject findAt(int32_t index) const;
    int32_t getIntAt(int32_t index) const;
    float getFloatAt(int32_t index) const;
    // False when absent or not a bool.
    bool getBoolAt(int32_t index) const;
    const char16_t* getStringAt(int32_t index) const;
    // Element stores into an existing array index or a table; failure reports "can't set value(index)".
    void setIntAt(int32_t index, int32_t v) const;
    void setFloatAt(int32_t index, float v) const;
    void setObjectAt(int32_t index, const ScriptObject& object) const;
    // Appends to an array; failure reports "can't set value(index)" with the would-be index.
    void appendInt(int32_t v) const;
    void appendFloat(float v) const;
    void appendObject(const ScriptObject& object) const;

    // Native storage of a class instance.
    void* getInstanceUp() const;
    // The same, refused (null, with a report) unless the instance's class carries `typetag`.
    void* getInstanceUp(void* typetag) const;

    // Reads one closure stream into this handle.
    bool readClosure(SQREADFUNC reader, void* user);

    // Registers a native under `name` in this table or class; chainable. Defined in
    // ScriptBind.h, which a caller of bind includes.
    template <typename F>
    ScriptObject& bind(const char16_t* name, F native);
    template <typename F>
    const ScriptObject& bind(const char16_t* name, F native) const;

private:
    void release();
    void store(const ScriptObject& key, const char16_t* name, int32_t index) const;
    void storePushed(const char16_t* name, int32_t index) const;
};

// Stack readers over a native call's arguments.
SQObjectType scriptGetType(const ScriptArgs& args, int32_t index);
void* scriptGetInstanceUp(const ScriptArgs& args, int32_t index, void* typetag = nullptr);
void* scriptGetUserData(const ScriptArgs& args, int32_t index);

// The one place every report of the script host goes through: an error-level message, which
// the game's fatal hook turns into LExceptGame.
void scriptReportError(const char16_t* format);
void scriptReportError(const char16_t* format, int32_t index);
void scriptReportError(const char16_t* format, const char16_t* text);
