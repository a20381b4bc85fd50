; "nolight": unlit, vertex colour (sprites, shadows, effects; drawn with no
; bones by SetShaderTransform, whose matrix is c1-c4).
; Skinned: c0 (1, fog scale, fog bias, 765.01); c1-c4 view x projection;
;          palette from c5.
; Rigid:   c0 (fog scale, fog bias, 0); c1-c4 world x view x projection.
vs_1_1
dcl_position v0
dcl_blendweight v1
dcl_blendindices v2
dcl_normal v3
dcl_color v4
dcl_texcoord v5
@skin 5
m4x4 r6, r4, c1
mov oPos, r6
mov oD0, v4
mov oT0, v5
?skin mad oFog, r6.w, c0.y, c0.z
?rigid mad oFog, r6.w, c0.x, c0.y
