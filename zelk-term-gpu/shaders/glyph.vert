#version 450
// Glyphs: one unit quad per instance, with its place in the atlas.
layout(set = 0, binding = 0) uniform Uniforms {
  vec2 screen;
  vec2 pad;
} u;
layout(location = 0) in vec2 quad;
layout(location = 1) in vec4 rect;
layout(location = 2) in vec4 uv;
layout(location = 3) in vec4 color;
layout(location = 0) out vec2 v_uv;
layout(location = 1) out vec4 v_color;
void main() {
  vec2 p = rect.xy + quad * rect.zw;
  gl_Position = vec4(p.x / u.screen.x * 2.0 - 1.0, p.y / u.screen.y * 2.0 - 1.0, 0.0, 1.0);
  v_uv = uv.xy + quad * uv.zw;
  v_color = color;
}
