; "edge": the outline pass. The clip-space position is pushed outwards along
; the clip-space direction of the normal by (width, width x aspect) x clip w;
; oD0 = outline colour.
; Skinned: c0 (1, fog scale, fog bias, 765.01); c1 (width, width x scale);
;          c2 outline colour; c3-c6 view x projection; palette from c7.
; Rigid:   c0 (width, width x scale); c1 outline colour;
;          c2 (fog scale, fog bias, 0); c3-c6 world x view x projection.
vs_1_1
dcl_position v0
dcl_blendweight v1
dcl_blendindices v2
dcl_normal v3
dcl_color v4
dcl_texcoord v5
@skin 7
m4x4 r6, r4, c3
m3x3 r7.xyz, r5, c3
mul r8.x, r7.x, r7.x
mad r8.x, r7.y, r7.y, r8.x
rsq r8.x, r8.x
mul r7.xy, r7.xy, r8.x
mul r7.xy, r7.xy, r6.w
?skin mad r6.xy, r7.xy, c1.xy, r6.xy
?rigid mad r6.xy, r7.xy, c0.xy, r6.xy
mov oPos, r6
?skin mov oD0, c2
?rigid mov oD0, c1
mov oT0, v5
?skin mad oFog, r6.w, c0.y, c0.z
?rigid mad oFog, r6.w, c2.x, c2.y
