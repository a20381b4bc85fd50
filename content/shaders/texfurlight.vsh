; "texfurlight": oD0 = vertex colour; oT1 = (N.(0.5 x light) + 0.5, value 1)
; looks up the shading ramp of stage 1, oT2 = (N.(0.5 x vector) + 0.5,
; value 2) the additive fur texture of stage 2.
; Skinned: c0 (1, fog scale, fog bias, 765.01); c1 (0.5 x light, 0.5);
;          c2 (0.5 x vector, 0.5); c3 (value 1, value 2, 0, 0); c4-c7 view x
;          projection; palette from c8.
; Rigid:   c0 (0.5 x light, 0.5); c1 (0.5 x vector, 0.5);
;          c2 (value 1, value 2, fog scale, fog bias); c3-c6 world x view x projection.
vs_1_1
dcl_position v0
dcl_blendweight v1
dcl_blendindices v2
dcl_normal v3
dcl_color v4
dcl_texcoord v5
@skin 8
?skin m4x4 r6, r4, c4
?rigid m4x4 r6, r4, c3
mov oPos, r6
mov oD0, v4
mov oT0, v5
?skin dp3 r9.x, r5, c1
?skin add oT1.x, r9.x, c1.w
?skin mov oT1.y, c3.x
?skin dp3 r9.y, r5, c2
?skin add oT2.x, r9.y, c2.w
?skin mov oT2.y, c3.y
?skin mad oFog, r6.w, c0.y, c0.z
?rigid dp3 r9.x, r5, c0
?rigid add oT1.x, r9.x, c0.w
?rigid mov oT1.y, c2.x
?rigid dp3 r9.y, r5, c1
?rigid add oT2.x, r9.y, c1.w
?rigid mov oT2.y, c2.y
?rigid mad oFog, r6.w, c2.z, c2.w
