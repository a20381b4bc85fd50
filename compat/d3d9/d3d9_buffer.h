// Vertex and index buffers: a CPU copy (which draws are validated against) and
// a GL buffer that Unlock updates with what was locked. D3DLOCK_DISCARD
// orphans the GL buffer.
#pragma once

#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/d3d9_resource.h"

#include <epoxy/gl.h>

#include <cstdint>
#include <vector>

class D3D9Device;

// The part both buffer kinds share.
class D3D9BufferStore {
public:
    D3D9BufferStore(UINT length, DWORD usage, D3DPOOL pool)
        : usage_(usage), pool_(pool), data_(length, 0) {}

    bool makeGl(D3D9Device* device, const char* caller);
    void freeGl(D3D9Device* device);
    HRESULT lock(D3D9Device* device, const char* caller, UINT offset, UINT size, void** data,
                 DWORD flags);
    HRESULT unlock(D3D9Device* device, const char* caller);

    GLuint glName() const { return name_; }
    UINT length() const { return static_cast<UINT>(data_.size()); }
    DWORD usage() const { return usage_; }
    D3DPOOL pool() const { return pool_; }
    const uint8_t* data() const { return data_.data(); }
    bool locked() const { return locks_ != 0; }
    // Changes since the last draw that scanned the indices.
    uint64_t generation() const { return generation_; }

private:
    const DWORD usage_;
    const D3DPOOL pool_;
    std::vector<uint8_t> data_;
    GLuint name_ = 0;
    uint32_t locks_ = 0;
    uint64_t dirtyLow_ = 0, dirtyHigh_ = 0;  // bytes written under the current locks
    bool discard_ = false;
    uint64_t generation_ = 0;
};

class D3D9VertexBuffer final : public IDirect3DVertexBuffer9, public D3D9Counted {
public:
    D3D9VertexBuffer(D3D9Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override { return addPublic(); }
    ULONG Release() override { return releasePublic(); }
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    DWORD SetPriority(DWORD priority) override;
    DWORD GetPriority() override { return priority_; }
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
    HRESULT Unlock() override;
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;

    D3D9BufferStore& store() { return store_; }
    bool makeGl() { return store_.makeGl(device(), "IDirect3DDevice9::CreateVertexBuffer"); }

private:
    ~D3D9VertexBuffer() override;
    void onPublicHeld() override;
    void onPublicDropped() override;

    D3D9BufferStore store_;
    const DWORD fvf_;
    DWORD priority_ = 0;
};

class D3D9IndexBuffer final : public IDirect3DIndexBuffer9, public D3D9Counted {
public:
    D3D9IndexBuffer(D3D9Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override { return addPublic(); }
    ULONG Release() override { return releasePublic(); }
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    DWORD SetPriority(DWORD priority) override;
    DWORD GetPriority() override { return priority_; }
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
    HRESULT Unlock() override;
    HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;

    D3D9BufferStore& store() { return store_; }
    bool makeGl() { return store_.makeGl(device(), "IDirect3DDevice9::CreateIndexBuffer"); }
    D3DFORMAT format() const { return format_; }
    uint32_t indexSize() const { return format_ == D3DFMT_INDEX32 ? 4 : 2; }

    // The smallest and largest index of the whole buffer, recomputed after changes.
    void range(uint32_t* low, uint32_t* high);

private:
    ~D3D9IndexBuffer() override;
    void onPublicHeld() override;
    void onPublicDropped() override;

    D3D9BufferStore store_;
    const D3DFORMAT format_;
    DWORD priority_ = 0;
    uint64_t rangeGeneration_ = ~0ull;
    uint32_t low_ = 0, high_ = 0;
};

// The smallest and largest of count indices of the given size (2 or 4) at data.
void d3d9IndexRange(const uint8_t* data, uint32_t indexSize, uint64_t count, uint32_t* low,
                    uint32_t* high);
