// The browser's GL: WebGL2 (OpenGL ES 3.0, GLSL ES 3.00). Fragment shaders there have no
// default float precision; high precision everywhere keeps the sums those of the desktop.

#include "platform/render/gl/gl_handles.h"

namespace Engine::Gl {

const char* const kShaderPrelude = "#version 300 es\nprecision highp float;\nprecision highp int;\n";

}  // namespace Engine::Gl
