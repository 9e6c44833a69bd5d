// The desktop's GL: OpenGL 3.3 core (GLSL 3.30), whose default precisions need no lines.

#include "platform/render/gl/gl_handles.h"

namespace Engine::Gl {

const char* const kShaderPrelude = "#version 330 core\n";

}  // namespace Engine::Gl
