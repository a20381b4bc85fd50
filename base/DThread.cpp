#include "base/DThread.h"

#include "compat/win32/win32_sync.h"

namespace vosk {

namespace {

// Handed from the starting thread to the new one, which frees it.
struct StartRecord {
    DThread::Function function;
    void* argument;
};

}  // namespace

DThread::~DThread() {
    Release();
}

unsigned WINAPI DThread::_ThreadProc(void* record) {
    auto* r = static_cast<StartRecord*>(record);
    const Function function = r->function;
    void* const argument = r->argument;
    delete r;
    return function(argument);
}

bool DThread::Start(Function function, void* argument) {
    if (handle_ || !function) return false;
    auto* record = new StartRecord{function, argument};
    unsigned id = 0;
    const uintptr_t h = _beginthreadex(nullptr, 0, &DThread::_ThreadProc, record, 0, &id);
    if (!h) {
        delete record;
        return false;
    }
    handle_.New(reinterpret_cast<HANDLE>(h));
    threadId_ = id;
    started_ = true;
    return true;
}

bool DThread::Close() {
    if (!handle_) return false;
    if (*handle_) CloseHandle(*handle_);
    *handle_ = nullptr;
    handle_.Release();
    threadId_ = 0;
    started_ = false;
    return true;
}

void DThread::Release() {
    if (started_) Close();
    handle_.Release();
}

}  // namespace vosk
