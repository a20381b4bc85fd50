#include "base/lfmMessage.h"
#include "base/lfmRead.h"
#include "l3d/device/L3DDevice.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

template <class R>
void unlist(std::vector<R*>& list, R* r) {
    auto it = std::find(list.begin(), list.end(), r);
    if (it != list.end()) list.erase(it);
}

template <class B>
void update(B* buffer, uint32_t dynamic, uint32_t size, const void* data, uint32_t n) {
    if (!buffer || !data) return;
    void* bits = nullptr;
    if (buffer->Lock(0, 0, &bits, dynamic ? D3DLOCK_DISCARD : 0) != D3D_OK || !bits) return;
    std::memcpy(bits, data, std::min(n, size));
    buffer->Unlock();
}

}  // namespace

// ---- vertex buffers -------------------------------------------------------------

L3DVBuffer::~L3DVBuffer() {
    _Release();
    if (device) unlist(device->vbuffers, this);
    device = nullptr;
}

void L3DVBuffer::_Release() {
    if (buffer) buffer->Release();
    buffer = nullptr;
}

void L3DVBuffer::Update(const void* data, uint32_t n) {
    update(buffer, dynamic, size, data, n);
}

void L3DVBuffer::_Reset() {
    if (!dynamic || !device) return;
    _Release();
    DWORD usage = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;
    if (!(device->GetFlags() & L3D_CAPS_VSHADER)) usage |= D3DUSAGE_SOFTWAREPROCESSING;
    if (device->GetDevice()->CreateVertexBuffer(size, usage, fvf, D3DPOOL_DEFAULT, &buffer,
                                                nullptr) != D3D_OK) {
        buffer = nullptr;
        lfmError("[L3DVBuffer::_Reset] ビデオメモリが不足しています");
    }
    refill = 1;
}

void L3DDevice::_CreateVBuffer(vosk::rcptr<L3DVBuffer>& out, uint32_t size) {
    out = nullptr;
    const DWORD usage = (flags_ & L3D_CAPS_VSHADER)
                            ? D3DUSAGE_WRITEONLY
                            : D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING;
    IDirect3DVertexBuffer9* buffer = nullptr;
    if (!device_ || device_->CreateVertexBuffer(size, usage, kL3dVertexFvf, D3DPOOL_MANAGED,
                                                &buffer, nullptr) != D3D_OK)
        lfmError("[L3DDevice::_CreateVBuffer] ビデオメモリが不足しています");
    out.New();
    out->device = this;
    out->buffer = buffer;
    out->dynamic = 0;
    out->size = size;
    out->fvf = kL3dVertexFvf;
    out->refill = 0;
    vbuffers.push_back(out.get());
}

void L3DDevice::CreateVBuffer(vosk::rcptr<L3DVBuffer>& out, const void* data, uint32_t size) {
    _CreateVBuffer(out, size);
    out->buffer->SetPriority(0);
    out->Update(data, size);
}

// ---- index buffers --------------------------------------------------------------

L3DIBuffer::~L3DIBuffer() {
    _Release();
    if (device) unlist(device->ibuffers, this);
    device = nullptr;
}

void L3DIBuffer::_Release() {
    if (buffer) buffer->Release();
    buffer = nullptr;
}

void L3DIBuffer::Update(const void* data, uint32_t n) {
    update(buffer, dynamic, size, data, n);
}

void L3DIBuffer::_Reset() {
    if (!dynamic || !device) return;
    _Release();
    DWORD usage = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;
    if (!(device->GetFlags() & L3D_CAPS_VSHADER)) usage |= D3DUSAGE_SOFTWAREPROCESSING;
    if (device->GetDevice()->CreateIndexBuffer(size, usage, D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                                               &buffer, nullptr) != D3D_OK) {
        buffer = nullptr;
        lfmError("[L3DIBuffer::_Reset] ビデオメモリが不足しています");
    }
    refill = 1;
}

void L3DDevice::_CreateIBuffer(vosk::rcptr<L3DIBuffer>& out, uint32_t size) {
    out = nullptr;
    const DWORD usage = (flags_ & L3D_CAPS_VSHADER)
                            ? D3DUSAGE_WRITEONLY
                            : D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING;
    IDirect3DIndexBuffer9* buffer = nullptr;
    if (!device_ || device_->CreateIndexBuffer(size, usage, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                               &buffer, nullptr) != D3D_OK)
        lfmError("[L3DDevice::_CreateIBuffer] ビデオメモリが不足しています");
    out.New();
    out->device = this;
    out->buffer = buffer;
    out->dynamic = 0;
    out->size = size;
    out->refill = 0;
    ibuffers.push_back(out.get());
}

void L3DDevice::CreateIBuffer(vosk::rcptr<L3DIBuffer>& out, const void* data, uint32_t size) {
    _CreateIBuffer(out, size);
    out->buffer->SetPriority(0);
    out->Update(data, size);
}

// ---- shaders --------------------------------------------------------------------

L3DVShader::~L3DVShader() {
    _Release();
    if (device) unlist(device->vshaders, this);
    device = nullptr;
}

void L3DVShader::_Release() {
    if (shader) shader->Release();
    shader = nullptr;
}

L3DPShader::~L3DPShader() {
    _Release();
    if (device) unlist(device->pshaders, this);
    device = nullptr;
}

void L3DPShader::_Release() {
    if (shader) shader->Release();
    shader = nullptr;
}

void L3DDevice::CreateVShader(vosk::rcptr<L3DVShader>& out, vosk::DFile& file) {
    out = nullptr;
    if (!file.Seek(0, vosk::DFile::kSeekBegin))
        lfmError("ファイル \"%s\" の位置を設定できませんでした。", file.GetName());
    const int32_t size = file.GetSize();
    if (size < 0) lfmError("ファイル \"%s\" のサイズを取得できませんでした。", file.GetName());
    // The token stream is read with its length, so nothing past the file's
    // bytes is parsed; a size that is no whole number of tokens is refused.
    std::vector<DWORD> tokens((uint32_t(size) + 3) / 4);
    if (size > 0) lfmReadData(tokens.data(), uint32_t(size), file);
    IDirect3DVertexShader9* shader = nullptr;
    if (!device_ || size % 4 != 0 ||
        device_->CreateVertexShaderSized(tokens.data(), UINT(tokens.size()), &shader) != D3D_OK)
        lfmError("[L3DDevice::CreateVShader] 頂点シェーダを作成できませんでした(%s)",
                 file.GetName());
    out.New();
    out->device = this;
    out->shader = shader;
    vshaders.push_back(out.get());
}
