; "texhighlight": oD0 = vertex colour; oT1 = (N.(0.5 x light) + 0.5, value 1)
; looks up the shading ramp of stage 1, oT2 = (0.5 x N.E + 0.5, value 2) the
; additive highlight of stage 2.
; Skinned: c0 (1, fog scale, fog bias, 765.01); c1 (light, value 1);
;          c2 (0.5 x light, 0.5); c3 (eye, value 2); c4-c7 view x projection;
;          palette from c8.
; Rigid:   c0 (light, value 1); c1 (0.5 x light, 0.5); c2 (eye, value 2);
;          c3 (fog scale, fog bias, 0); c4-c7 world x view x projection.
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
mov oD0, v4
mov oT0, v5
?skin dp3 r9.x, r5, c2
?skin add oT1.x, r9.x, c2.w
?skin mov oT1.y, c1.w
?skin dp3 r9.y, r5, c3
?skin mad oT2.x, r9.y, c2.w, c2.w
?skin mov oT2.y, c3.w
?skin mad oFog, r6.w, c0.y, c0.z
?rigid dp3 r9.x, r5, c1
?rigid add oT1.x, r9.x, c1.w
?rigid mov oT1.y, c0.w
?rigid dp3 r9.y, r5, c2
?rigid mad oT2.x, r9.y, c1.w, c1.w
?rigid mov oT2.y, c2.w
?rigid mad oFog, r6.w, c3.x, c3.y
