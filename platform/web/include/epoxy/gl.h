#pragma once
// The web build's GL header: WebGL2 is OpenGL ES 3.0, whose functions emscripten's own
// header declares (the renderer calls only functions both it and OpenGL 3.3 core have).
#include <GLES3/gl3.h>
