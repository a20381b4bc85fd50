#include "compat/d3d9/d3d9_declaration.h"

#include "compat/d3d9/d3d9_device.h"

D3D9VertexDeclaration::D3D9VertexDeclaration(D3D9Device* device,
                                             std::vector<D3DVERTEXELEMENT9> elements,
                                             D3D9VertexLayout layout)
    : D3D9Counted(device, false), elements_(std::move(elements)), layout_(std::move(layout)) {}

HRESULT D3D9VertexDeclaration::QueryInterface(REFIID, void** object) {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT D3D9VertexDeclaration::GetDevice(IDirect3DDevice9** out) {
    if (!out) return D3DERR_INVALIDCALL;
    device()->AddRef();
    *out = device();
    return D3D_OK;
}

HRESULT D3D9VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) {
    if (!count) return D3DERR_INVALIDCALL;
    const UINT n = static_cast<UINT>(elements_.size());
    if (elements) {
        for (UINT i = 0; i < n; ++i) elements[i] = elements_[i];
    }
    *count = n;
    return D3D_OK;
}
