// Reference counting shared by every object a device makes.
//
// The public count is what AddRef/Release return. The device keeps its own
// references, binds, while an object is bound or owned by it; a binding that
// Direct3D counts publicly (a texture set on a stage) also raises the public
// count. An object holds a reference to its device while the application holds
// it (public references beyond those of bindings), so a device outlives
// everything the application still holds; an object that is only bound keeps
// no device reference (else a bound object and its device would keep each
// other alive). The object is deleted when no reference of any kind is left.
#pragma once

#include "compat/win32/win32_types.h"

#include <atomic>
#include <cstdint>

class D3D9Device;

class D3D9Counted {
public:
    D3D9Counted(const D3D9Counted&) = delete;
    D3D9Counted& operator=(const D3D9Counted&) = delete;

    ULONG addPublic();
    // May delete the object.
    ULONG releasePublic();
    // Device thread only.
    void bind();
    // May delete the object.
    void unbind();
    // A binding that holds a public reference: raises the public count without
    // a device reference. Device thread only; unbindPublic may delete the object.
    void bindPublic();
    void unbindPublic();

    D3D9Device* device() const { return device_; }
    uint32_t publicCount() const {
        return static_cast<uint32_t>(public_.load(std::memory_order_acquire));
    }

protected:
    // ownedByDevice: the object starts with one bind and no public reference
    // (back buffer, depth surface); otherwise with one public reference.
    D3D9Counted(D3D9Device* device, bool ownedByDevice);
    virtual ~D3D9Counted();

    // The application's part of the public count went from 0 to 1 or from 1 to 0.
    virtual void onPublicHeld() {}
    virtual void onPublicDropped() {}

private:
    void dropTotal();

    D3D9Device* const device_;
    // The public count in the low 32 bits, the part of it held by bindings in
    // the high 32 bits: one word, so that a Release elsewhere sees both at once.
    std::atomic<uint64_t> public_;
    std::atomic<uint32_t> total_;
};
