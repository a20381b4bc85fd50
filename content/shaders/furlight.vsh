; "furlight": lit as "normal"; oT1 = (N.(0.5 x vector) + 0.5, value 1) looks
; up the additive fur texture of stage 1.
; Skinned: c0 (1, fog scale, fog bias, 765.01); c1 (light, value 1);
;          c2 light colour; c3 ambient colour; c4 (0.5 x vector, 0.5);
;          c5-c8 view x projection; palette from c9.
; Rigid:   c0 (light, value 1); c1 light colour; c2 ambient colour;
;          c3 (0.5 x vector, 0.5); c4 (fog scale, fog bias, 0); c5-c8 world x view x projection.
vs_1_1
dcl_position v0
dcl_blendweight v1
dcl_blendindices v2
dcl_normal v3
dcl_color v4
dcl_texcoord v5
@skin 9
m4x4 r6, r4, c5
mov oPos, r6
sub r7.y, r4.w, r4.w
?skin dp3 r7.x, r5, c1
?rigid dp3 r7.x, r5, c0
max r7.x, r7.x, r7.y
?skin mad r8, c2, r7.x, c3
?rigid mad r8, c1, r7.x, c2
mul oD0, r8, v4
mov oT0, v5
?skin dp3 r9.x, r5, c4
?skin add oT1.x, r9.x, c4.w
?skin mov oT1.y, c1.w
?rigid dp3 r9.x, r5, c3
?rigid add oT1.x, r9.x, c3.w
?rigid mov oT1.y, c0.w
?skin mad oFog, r6.w, c0.y, c0.z
?rigid mad oFog, r6.w, c4.x, c4.y
