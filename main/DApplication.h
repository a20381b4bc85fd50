#pragma once

#include "base/DList.h"
#include "base/DObject.h"
#include "base/DString.h"
#include "base/rcptr.h"

#include <cstdint>

namespace vosk {

// The application frame: where the executable lives, the frame's window
// classes and registered messages, and the command-line arguments. One is
// built on the entry body's stack and published while AppMain runs.
//
// Linux stand-ins: the module path comes from /proc/self/exe; window classes
// and registered messages are kept in a process-wide name registry (a second
// registration of a class reports ERROR_CLASS_ALREADY_EXISTS, a message name
// always maps to the same number from 0xC000 up); the common controls and COM
// need nothing.
class DApplication : public DObject {
public:
    static constexpr uint32_t kModulePathSize = 264;
    static constexpr int32_t kMode = 2;

    DApplication();
    ~DApplication() override;
    DApplication(const DApplication&) = delete;
    DApplication& operator=(const DApplication&) = delete;

    // Stores instance and show command, parses a non-null command line into
    // the arguments, finds the module, registers the two window classes and
    // the wheel message. False when the module path cannot be found or does
    // not fit in kModulePathSize - 1 bytes, or a class cannot be registered
    // for another reason than already existing.
    bool Init(void* instance, int32_t showCommand, const char* commandLine);

    // The same with the module path given (a narrow text): what Init does
    // after reading /proc/self/exe.
    bool InitWithModulePath(void* instance, int32_t showCommand, const char* commandLine,
                            const char* modulePath);

    // Appends one argument as it stands (the entry body passes argv this way).
    void AddArgument(const char* text);

    // Appends the arguments of `text` to `list` and returns their number:
    // blanks and tabs separate; a double quote opens or closes a quoted part
    // that keeps blanks and tabs; two double quotes in a row give one, inside
    // and outside a quoted part; a double-byte character is copied whole.
    static int32_t _ParseCommandLine(DList<char>& list, const char* text);

    // Splits a module path into the file name without extension and the
    // drive and directory ('/' separators, ending in '/').
    static void _SplitModulePath(const char* path, DString& name, DString& directory);

    void* GetInstance() const { return instance_; }
    int32_t GetShowCommand() const { return showCommand_; }
    const DString& GetModuleName() const { return moduleName_; }
    const DString& GetModuleDirectory() const { return moduleDirectory_; }
    const DString& GetCompany() const { return company_; }
    int32_t GetMode() const { return mode_; }
    uint32_t GetWheelMessage() const { return wheelMessage_; }
    const DList<char>& GetArguments() const { return arguments_; }

    // The published application: set by the entry body around AppMain. Also
    // makes (or clears) the module directory the lfm application directory.
    static void Publish(DApplication* application);
    static DApplication* GetPublished();

private:
    void* instance_ = nullptr;
    int32_t showCommand_ = 0;
    DString moduleName_;
    DString moduleDirectory_;
    DString company_;
    int32_t mode_ = 0;
    uint32_t wheelMessage_ = 0;
    DList<char> arguments_;
};

}  // namespace vosk

// The frame's window classes and registered messages.
constexpr uint32_t ERROR_CLASS_ALREADY_EXISTS = 1410u;

// Registers a class name: non-zero (the class's atom) for a new name; 0 with
// GetLastError() == ERROR_CLASS_ALREADY_EXISTS for a name registered before
// (names compare without ASCII case), or ERROR_INVALID_PARAMETER for a null
// or empty name.
uint16_t DappRegisterClass(const char* className);
// The message number of a name, from 0xC000 up; the same name (without ASCII
// case) always gives the same number. 0 for a null or empty name.
uint32_t DappRegisterWindowMessage(const char* name);
