#include "compat/d3d9/d3d9_resource.h"

#include "compat/d3d9/d3d9_device.h"

namespace {

constexpr uint64_t kPublicOne = 1;
constexpr uint64_t kBoundOne = uint64_t{1} << 32;

uint32_t publicOf(uint64_t word) {
    return static_cast<uint32_t>(word);
}
// The application's references: the public ones that no binding holds.
uint32_t applicationOf(uint64_t word) {
    return static_cast<uint32_t>(word) - static_cast<uint32_t>(word >> 32);
}

}  // namespace

D3D9Counted::D3D9Counted(D3D9Device* device, bool ownedByDevice)
    : device_(device), public_(ownedByDevice ? 0u : kPublicOne), total_(1u) {
    if (!ownedByDevice) device_->AddRef();
}

D3D9Counted::~D3D9Counted() = default;

ULONG D3D9Counted::addPublic() {
    total_.fetch_add(1, std::memory_order_relaxed);
    const uint64_t word = public_.fetch_add(kPublicOne, std::memory_order_acq_rel) + kPublicOne;
    if (applicationOf(word) == 1) {
        device_->AddRef();
        onPublicHeld();
    }
    return publicOf(word);
}

ULONG D3D9Counted::releasePublic() {
    uint64_t before = public_.load(std::memory_order_acquire);
    do {
        // A Release too many (none of the application's references is left):
        // ignored rather than freeing twice or dropping a binding's reference.
        if (applicationOf(before) == 0) return publicOf(before);
    } while (!public_.compare_exchange_weak(before, before - kPublicOne, std::memory_order_acq_rel,
                                            std::memory_order_acquire));
    const uint64_t word = before - kPublicOne;
    if (applicationOf(word) == 0) {
        D3D9Device* device = device_;
        onPublicDropped();
        dropTotal();
        device->Release();
        return publicOf(word);
    }
    dropTotal();
    return publicOf(word);
}

void D3D9Counted::bind() {
    total_.fetch_add(1, std::memory_order_relaxed);
}

void D3D9Counted::unbind() {
    dropTotal();
}

void D3D9Counted::bindPublic() {
    total_.fetch_add(1, std::memory_order_relaxed);
    public_.fetch_add(kPublicOne | kBoundOne, std::memory_order_acq_rel);
}

void D3D9Counted::unbindPublic() {
    public_.fetch_sub(kPublicOne | kBoundOne, std::memory_order_acq_rel);
    dropTotal();
}

void D3D9Counted::dropTotal() {
    if (total_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}
