#include "compat/d3d9/d3d9_vshader.h"

#include "compat/d3d9/d3d9_device.h"

#include <cstring>

bool d3d9TranslateVertexShader(const DWORD*, UINT, D3D9VertexStage*, std::string* error) {
  *error = "vertex shader translation is not available";
  return false;
}

D3D9VertexShader::D3D9VertexShader(D3D9Device* device, std::vector<DWORD> tokens,
                                   std::shared_ptr<const D3D9VertexStage> stage)
    : D3D9Counted(device, false), tokens_(std::move(tokens)), stage_(std::move(stage)) {}

HRESULT D3D9VertexShader::QueryInterface(REFIID, void** object) {
  if (object) *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT D3D9VertexShader::GetDevice(IDirect3DDevice9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  device()->AddRef();
  *out = device();
  return D3D_OK;
}

HRESULT D3D9VertexShader::GetFunction(void* data, UINT* sizeOfData) {
  if (!sizeOfData) return D3DERR_INVALIDCALL;
  const UINT bytes = static_cast<UINT>(tokens_.size() * sizeof(DWORD));
  if (!data) {
    *sizeOfData = bytes;
    return D3D_OK;
  }
  if (*sizeOfData < bytes) return D3DERR_MOREDATA;
  std::memcpy(data, tokens_.data(), bytes);
  *sizeOfData = bytes;
  return D3D_OK;
}
