// Windows-shaped base types and constants shared by the compat layers.
// Widths follow the Windows ABI: LONG is 32-bit here, never the 64-bit Linux long.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef WINAPI
#define WINAPI
#endif
#ifndef CALLBACK
#define CALLBACK
#endif

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t BOOL;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int32_t HRESULT;
typedef size_t SIZE_T;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef intptr_t LONG_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;

typedef char16_t WCHAR;
typedef const char16_t* LPCWSTR;
typedef char16_t* LPWSTR;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef LONG* LPLONG;
typedef BOOL* LPBOOL;

// A kernel object handle: an opaque value from the handle table of win32_sync.
typedef void* HANDLE;
typedef HANDLE* LPHANDLE;

// The window handle is a pointer to the engine's window object (win32_window.h).
struct HWND__;
typedef HWND__* HWND;

#define TRUE  1
#define FALSE 0

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

// Results and HRESULT helpers.
#define S_OK          (static_cast<HRESULT>(0x00000000))
#define S_FALSE       (static_cast<HRESULT>(0x00000001))
#define E_NOTIMPL     (static_cast<HRESULT>(0x80004001u))
#define E_NOINTERFACE (static_cast<HRESULT>(0x80004002u))
#define E_POINTER     (static_cast<HRESULT>(0x80004003u))
#define E_FAIL        (static_cast<HRESULT>(0x80004005u))
#define E_OUTOFMEMORY (static_cast<HRESULT>(0x8007000Eu))
#define E_INVALIDARG  (static_cast<HRESULT>(0x80070057u))
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr)    (static_cast<HRESULT>(hr) < 0)

// GetLastError codes used by this layer.
#define ERROR_SUCCESS           0u
#define ERROR_INVALID_FUNCTION  1u
#define ERROR_INVALID_HANDLE    6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_NOT_SUPPORTED     50u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_ALREADY_EXISTS    183u

// Waits.
#define INFINITE             0xFFFFFFFFu
#define WAIT_OBJECT_0        0x00000000u
#define WAIT_ABANDONED       0x00000080u
#define WAIT_ABANDONED_0     0x00000080u
#define WAIT_TIMEOUT         0x00000102u
#define WAIT_FAILED          0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64u

// Threads.
#define CREATE_SUSPENDED                  0x00000004u
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u
#define STILL_ACTIVE                      259u
#define THREAD_PRIORITY_IDLE              (-15)
#define THREAD_PRIORITY_LOWEST            (-2)
#define THREAD_PRIORITY_BELOW_NORMAL      (-1)
#define THREAD_PRIORITY_NORMAL            0
#define THREAD_PRIORITY_ABOVE_NORMAL      1
#define THREAD_PRIORITY_HIGHEST           2
#define THREAD_PRIORITY_TIME_CRITICAL     15
#define THREAD_PRIORITY_ERROR_RETURN      0x7FFFFFFF

// Message boxes: button sets, icons, default buttons, modality.
#define MB_OK               0x00000000u
#define MB_OKCANCEL         0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL      0x00000003u
#define MB_YESNO            0x00000004u
#define MB_RETRYCANCEL      0x00000005u
#define MB_ICONHAND         0x00000010u
#define MB_ICONERROR        0x00000010u
#define MB_ICONSTOP         0x00000010u
#define MB_ICONQUESTION     0x00000020u
#define MB_ICONEXCLAMATION  0x00000030u
#define MB_ICONWARNING      0x00000030u
#define MB_ICONASTERISK     0x00000040u
#define MB_ICONINFORMATION  0x00000040u
#define MB_DEFBUTTON1       0x00000000u
#define MB_DEFBUTTON2       0x00000100u
#define MB_DEFBUTTON3       0x00000200u
#define MB_APPLMODAL        0x00000000u
#define MB_SYSTEMMODAL      0x00001000u
#define MB_TASKMODAL        0x00002000u
#define MB_SETFOREGROUND    0x00010000u
#define MB_TOPMOST          0x00040000u
#define MB_TYPEMASK         0x0000000Fu
#define MB_ICONMASK         0x000000F0u
#define MB_DEFMASK          0x00000F00u

#define IDOK     1
#define IDCANCEL 2
#define IDABORT  3
#define IDRETRY  4
#define IDIGNORE 5
#define IDYES    6
#define IDNO     7

// Multimedia timer results.
typedef UINT MMRESULT;
#define TIMERR_NOERROR 0u
#define TIMERR_NOCANDO 97u

// A signed 64-bit value split into halves, as SetWaitableTimer and the
// performance counter take it.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
typedef LARGE_INTEGER* PLARGE_INTEGER;
static_assert(sizeof(LARGE_INTEGER) == 8, "LARGE_INTEGER is 8 bytes");

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// Globally unique identifiers.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");
inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) return false;
    }
    return true;
}
inline bool operator!=(const GUID& a, const GUID& b) {
    return !(a == b);
}
typedef GUID IID;
typedef const GUID& REFIID;
typedef const GUID& REFGUID;

// Rectangles and points in pixels; right and bottom are exclusive.
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
typedef RECT* LPRECT;
typedef const RECT* LPCRECT;
struct POINT {
    LONG x;
    LONG y;
};

// Reference-counted interface root of the COM-shaped layers. Objects delete
// themselves on their last Release; counts are atomic in every implementation.
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};
