// Reference counting shared by every object a device makes.
//
// The public count is the application's (AddRef/Release). The device keeps its
// own references, binds, while an object is bound or owned by it. An object
// holds a reference to its device while its public count is non-zero, so a
// device outlives everything the application still holds; an object that is
// only bound keeps no device reference (else a bound object and its device
// would keep each other alive). The object is deleted when both counts are 0.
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

    D3D9Device* device() const { return device_; }
    uint32_t publicCount() const { return public_.load(std::memory_order_acquire); }

protected:
    // ownedByDevice: the object starts with one bind and no public reference
    // (back buffer, depth surface); otherwise with one public reference.
    D3D9Counted(D3D9Device* device, bool ownedByDevice);
    virtual ~D3D9Counted();

    // The public count went from 0 to 1 or from 1 to 0.
    virtual void onPublicHeld() {}
    virtual void onPublicDropped() {}

private:
    void dropTotal();

    D3D9Device* const device_;
    std::atomic<uint32_t> public_;
    std::atomic<uint32_t> total_;
};
