#pragma once
/// Owning wrappers of GL object names (deleted with the wrapper; the context must be current).

#include <epoxy/gl.h>

#include <utility>

namespace Engine::Gl {

namespace detail {
/// True while names of a lost context are dropped (see DroppingLostNames).
inline bool g_droppingLostNames = false;
}  // namespace detail

/// While alive, Names going out of scope are forgotten instead of deleted: their context was
/// lost (a browser reclaiming the GPU) and deleting into its successor is an error there.
class DroppingLostNames {
 public:
  DroppingLostNames() { detail::g_droppingLostNames = true; }
  ~DroppingLostNames() { detail::g_droppingLostNames = false; }
  DroppingLostNames(const DroppingLostNames&) = delete;
  DroppingLostNames& operator=(const DroppingLostNames&) = delete;
};

/// One GL object name of a kind whose deleter is `Delete`.
template <void (*Delete)(GLuint)>
class Name {
 public:
  Name() = default;
  explicit Name(GLuint id) : id_(id) {}
  ~Name() { Reset(); }
  Name(Name&& o) noexcept : id_(std::exchange(o.id_, 0)) {}
  Name& operator=(Name&& o) noexcept {
    if (this != &o) {
      Reset();
      id_ = std::exchange(o.id_, 0);
    }
    return *this;
  }
  Name(const Name&) = delete;
  Name& operator=(const Name&) = delete;

  GLuint Id() const { return id_; }
  explicit operator bool() const { return id_ != 0; }
  void Reset() {
    if (id_ && !detail::g_droppingLostNames) Delete(id_);
    id_ = 0;
  }

 private:
  GLuint id_ = 0;
};

namespace detail {
inline void DeleteBuffer(GLuint id) { glDeleteBuffers(1, &id); }
inline void DeleteVertexArray(GLuint id) { glDeleteVertexArrays(1, &id); }
inline void DeleteTexture(GLuint id) { glDeleteTextures(1, &id); }
inline void DeleteProgram(GLuint id) { glDeleteProgram(id); }
}  // namespace detail

using Buffer = Name<detail::DeleteBuffer>;
using VertexArray = Name<detail::DeleteVertexArray>;
using Texture = Name<detail::DeleteTexture>;
using Program = Name<detail::DeleteProgram>;

inline Buffer MakeBuffer() {
  GLuint id = 0;
  glGenBuffers(1, &id);
  return Buffer(id);
}
inline VertexArray MakeVertexArray() {
  GLuint id = 0;
  glGenVertexArrays(1, &id);
  return VertexArray(id);
}
inline Texture MakeTexture() {
  GLuint id = 0;
  glGenTextures(1, &id);
  return Texture(id);
}

/// The lines every shader source starts with on this platform: the GLSL version (3.30 core
/// natively, ES 3.00 on WebGL2) and, where the language asks for them, default precisions.
/// Shader sources themselves are shared and start after it.
extern const char* const kShaderPrelude;

/// Compiles and links a program from vertex and fragment source (without a version line: the
/// platform's kShaderPrelude goes first); throws std::runtime_error with the GL info log on
/// failure.
Program BuildProgram(const char* vertexSource, const char* fragmentSource);

}  // namespace Engine::Gl
