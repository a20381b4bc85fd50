#include "compat/d3d9/d3d9_resource.h"

#include "compat/d3d9/d3d9_device.h"

D3D9Counted::D3D9Counted(D3D9Device* device, bool ownedByDevice)
    : device_(device), public_(ownedByDevice ? 0u : 1u), total_(1u) {
    if (!ownedByDevice) device_->AddRef();
}

D3D9Counted::~D3D9Counted() = default;

ULONG D3D9Counted::addPublic() {
    total_.fetch_add(1, std::memory_order_relaxed);
    const uint32_t count = public_.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (count == 1) {
        device_->AddRef();
        onPublicHeld();
    }
    return count;
}

ULONG D3D9Counted::releasePublic() {
    const uint32_t before = public_.load(std::memory_order_acquire);
    if (before == 0) return 0;  // a Release too many: ignored rather than freeing twice
    const uint32_t count = public_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
        D3D9Device* device = device_;
        onPublicDropped();
        dropTotal();
        device->Release();
        return 0;
    }
    dropTotal();
    return count;
}

void D3D9Counted::bind() {
    total_.fetch_add(1, std::memory_order_relaxed);
}

void D3D9Counted::unbind() {
    dropTotal();
}

void D3D9Counted::dropTotal() {
    if (total_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}
