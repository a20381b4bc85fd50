#include "compat/d3d9/d3d9_buffer.h"

#include "compat/d3d9/d3d9_device.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr DWORD kLockFlags = D3DLOCK_READONLY | D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE |
                             D3DLOCK_NOSYSLOCK | D3DLOCK_DONOTWAIT;

HRESULT deviceOf(D3D9Device* device, IDirect3DDevice9** out) {
    if (!out) return D3DERR_INVALIDCALL;
    device->AddRef();
    *out = device;
    return D3D_OK;
}

GLenum glUsage(DWORD usage) {
    return (usage & D3DUSAGE_DYNAMIC) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW;
}

}  // namespace

void d3d9IndexRange(const uint8_t* data, uint32_t indexSize, uint64_t count, uint32_t* low,
                    uint32_t* high) {
    uint32_t lo = 0xFFFFFFFFu, hi = 0;
    if (indexSize == 2) {
        for (uint64_t i = 0; i < count; ++i) {
            uint16_t v;
            std::memcpy(&v, data + i * 2, 2);
            lo = std::min<uint32_t>(lo, v);
            hi = std::max<uint32_t>(hi, v);
        }
    } else {
        for (uint64_t i = 0; i < count; ++i) {
            uint32_t v;
            std::memcpy(&v, data + i * 4, 4);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    if (count == 0) lo = 0;
    *low = lo;
    *high = hi;
}

// ---------------------------------------------------------------------------

bool D3D9BufferStore::makeGl(D3D9Device* device, const char* caller) {
    if (!device->useGl(caller)) return false;
    glGenBuffers(1, &name_);
    if (!name_) return false;
    while (glGetError() != GL_NO_ERROR) {}
    device->bindUploadBuffer(name_);
    glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(data_.size()), data_.data(),
                 glUsage(usage_));
    return glGetError() == GL_NO_ERROR;
}

void D3D9BufferStore::freeGl(D3D9Device* device) {
    if (name_) device->deleteGl(D3D9GlKind::kBuffer, name_);
    name_ = 0;
}

HRESULT D3D9BufferStore::lock(D3D9Device* device, const char* caller, UINT offset, UINT size,
                              void** data, DWORD flags) {
    if (data) *data = nullptr;
    if (!data || (flags & ~kLockFlags) != 0) return D3DERR_INVALIDCALL;
    const uint64_t length = data_.size();
    if (offset > length || (size != 0 && static_cast<uint64_t>(offset) + size > length)) {
        device->refuse(caller, "range " + std::to_string(offset) + "+" + std::to_string(size) +
                                   " outside " + std::to_string(length) + " bytes");
        return D3DERR_INVALIDCALL;
    }
    const uint64_t end = size == 0 ? length : static_cast<uint64_t>(offset) + size;
    if (!(flags & D3DLOCK_READONLY)) {
        if (locks_ == 0 || dirtyLow_ == dirtyHigh_) {
            dirtyLow_ = offset;
            dirtyHigh_ = end;
        } else {
            dirtyLow_ = std::min<uint64_t>(dirtyLow_, offset);
            dirtyHigh_ = std::max(dirtyHigh_, end);
        }
        if (flags & D3DLOCK_DISCARD) discard_ = true;
    } else if (locks_ == 0) {
        dirtyLow_ = dirtyHigh_ = 0;
    }
    ++locks_;
    *data = data_.data() + offset;
    return D3D_OK;
}

HRESULT D3D9BufferStore::unlock(D3D9Device* device, const char* caller) {
    if (locks_ == 0) return D3DERR_INVALIDCALL;
    if (--locks_ != 0) return D3D_OK;
    if (dirtyHigh_ > dirtyLow_ || discard_) {
        ++generation_;
        if (name_) {
            if (!device->useGl(caller)) return D3DERR_INVALIDCALL;
            device->bindUploadBuffer(name_);
            if (discard_) {
                // A new store for the buffer: draws still queued keep the old one.
                glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(data_.size()),
                             data_.data(), glUsage(usage_));
            } else {
                glBufferSubData(GL_COPY_WRITE_BUFFER, static_cast<GLintptr>(dirtyLow_),
                                static_cast<GLsizeiptr>(dirtyHigh_ - dirtyLow_),
                                data_.data() + dirtyLow_);
            }
        }
    }
    dirtyLow_ = dirtyHigh_ = 0;
    discard_ = false;
    return D3D_OK;
}

// ---------------------------------------------------------------------------

D3D9VertexBuffer::D3D9VertexBuffer(D3D9Device* device, UINT length, DWORD usage, DWORD fvf,
                                   D3DPOOL pool)
    : D3D9Counted(device, false), store_(length, usage, pool), fvf_(fvf) {
    if (pool == D3DPOOL_DEFAULT) device->countDefaultPool(1);
}

D3D9VertexBuffer::~D3D9VertexBuffer() {
    store_.freeGl(device());
}

void D3D9VertexBuffer::onPublicHeld() {
    if (store_.pool() == D3DPOOL_DEFAULT) device()->countDefaultPool(1);
}

void D3D9VertexBuffer::onPublicDropped() {
    if (store_.pool() == D3DPOOL_DEFAULT) device()->countDefaultPool(-1);
}

HRESULT D3D9VertexBuffer::QueryInterface(REFIID, void** object) {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT D3D9VertexBuffer::GetDevice(IDirect3DDevice9** out) {
    return deviceOf(device(), out);
}

DWORD D3D9VertexBuffer::SetPriority(DWORD priority) {
    const DWORD old = priority_;
    if (store_.pool() == D3DPOOL_MANAGED) priority_ = priority;
    return old;
}

HRESULT D3D9VertexBuffer::Lock(UINT offset, UINT size, void** data, DWORD flags) {
    return store_.lock(device(), "IDirect3DVertexBuffer9::Lock", offset, size, data, flags);
}

HRESULT D3D9VertexBuffer::Unlock() {
    return store_.unlock(device(), "IDirect3DVertexBuffer9::Unlock");
}

HRESULT D3D9VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, store_.usage(),
             store_.pool(),     store_.length(),       fvf_};
    return D3D_OK;
}

// ---------------------------------------------------------------------------

D3D9IndexBuffer::D3D9IndexBuffer(D3D9Device* device, UINT length, DWORD usage, D3DFORMAT format,
                                 D3DPOOL pool)
    : D3D9Counted(device, false), store_(length, usage, pool), format_(format) {
    if (pool == D3DPOOL_DEFAULT) device->countDefaultPool(1);
}

D3D9IndexBuffer::~D3D9IndexBuffer() {
    store_.freeGl(device());
}

void D3D9IndexBuffer::onPublicHeld() {
    if (store_.pool() == D3DPOOL_DEFAULT) device()->countDefaultPool(1);
}

void D3D9IndexBuffer::onPublicDropped() {
    if (store_.pool() == D3DPOOL_DEFAULT) device()->countDefaultPool(-1);
}

HRESULT D3D9IndexBuffer::QueryInterface(REFIID, void** object) {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT D3D9IndexBuffer::GetDevice(IDirect3DDevice9** out) {
    return deviceOf(device(), out);
}

DWORD D3D9IndexBuffer::SetPriority(DWORD priority) {
    const DWORD old = priority_;
    if (store_.pool() == D3DPOOL_MANAGED) priority_ = priority;
    return old;
}

HRESULT D3D9IndexBuffer::Lock(UINT offset, UINT size, void** data, DWORD flags) {
    return store_.lock(device(), "IDirect3DIndexBuffer9::Lock", offset, size, data, flags);
}

HRESULT D3D9IndexBuffer::Unlock() {
    return store_.unlock(device(), "IDirect3DIndexBuffer9::Unlock");
}

HRESULT D3D9IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* desc) {
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = {format_, D3DRTYPE_INDEXBUFFER, store_.usage(), store_.pool(), store_.length()};
    return D3D_OK;
}

void D3D9IndexBuffer::range(uint32_t* low, uint32_t* high) {
    if (rangeGeneration_ != store_.generation()) {
        d3d9IndexRange(store_.data(), indexSize(), store_.length() / indexSize(), &low_, &high_);
        rangeGeneration_ = store_.generation();
    }
    *low = low_;
    *high = high_;
}
