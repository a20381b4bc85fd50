// Vertex declaration objects: the elements as given, and their layout.
#pragma once

#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/d3d9_resource.h"
#include "compat/d3d9/d3d9_vertex.h"

#include <vector>

class D3D9VertexDeclaration final : public IDirect3DVertexDeclaration9, public D3D9Counted {
public:
    // elements ends with its end marker.
    D3D9VertexDeclaration(D3D9Device* device, std::vector<D3DVERTEXELEMENT9> elements,
                          D3D9VertexLayout layout);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override { return addPublic(); }
    ULONG Release() override { return releasePublic(); }
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;

    const D3D9VertexLayout& layout() const { return layout_; }

private:
    ~D3D9VertexDeclaration() override = default;

    const std::vector<D3DVERTEXELEMENT9> elements_;
    const D3D9VertexLayout layout_;
};
