; "normal": oD0 = (ambient + light colour x max(N.L, 0)) x vertex colour.
; Skinned: c0 (1, fog scale, fog bias, 765.01); c1 light; c2 light colour;
;          c3 ambient colour; c4-c7 view x projection; palette from c8.
; Rigid:   c0 light (object space); c1 light colour; c2 ambient colour;
;          c3 (fog scale, fog bias, 0); c4-c7 world x view x projection.
; Every template: oT0 = texture coordinates, oFog = bias + scale x clip w.
vs_1_1
dcl_position v0
dcl_blendweight v1
dcl_blendindices v2
dcl_normal v3
dcl_color v4
dcl_texcoord v5
@skin 8
m4x4 r6, r4, c4
mov oPos, r6
sub r7.y, r4.w, r4.w
?skin dp3 r7.x, r5, c1
?rigid dp3 r7.x, r5, c0
max r7.x, r7.x, r7.y
?skin mad r8, c2, r7.x, c3
?rigid mad r8, c1, r7.x, c2
mul oD0, r8, v4
mov oT0, v5
?skin mad oFog, r6.w, c0.y, c0.z
?rigid mad oFog, r6.w, c3.x, c3.y
