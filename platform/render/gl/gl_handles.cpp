/*
 * Turns a pair of shader sources into one linked GL program, holding every GL object in an owner
 * so that a throw at any stage deletes what was already made.
 */
#include "platform/render/gl/gl_handles.h"

#include <stdexcept>
#include <string>

namespace Engine::Gl {

namespace {

/// A shader object deleted on scope exit (the program keeps what it linked).
class ShaderObject {
 public:
  explicit ShaderObject(GLenum kind) : id_(glCreateShader(kind)) {}
  ~ShaderObject() { glDeleteShader(id_); }
  ShaderObject(const ShaderObject&) = delete;
  ShaderObject& operator=(const ShaderObject&) = delete;
  GLuint Id() const { return id_; }

 private:
  GLuint id_;
};

std::string InfoLog(GLuint id, bool program) {
  GLint length = 0;
  program ? glGetProgramiv(id, GL_INFO_LOG_LENGTH, &length) : glGetShaderiv(id, GL_INFO_LOG_LENGTH, &length);
  // GL counts the terminating null in this length, so a one-character message reports 2; a
  // reported 0 still gets a one-byte buffer.
  std::string log(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
  program ? glGetProgramInfoLog(id, length, nullptr, log.data()) : glGetShaderInfoLog(id, length, nullptr, log.data());
  return log;
}

void Compile(const ShaderObject& shader, const char* source) {
  const char* parts[] = {kShaderPrelude, source};
  // The prelude goes first because GLSL accepts a version line only ahead of all other code; the
  // null lengths mean both strings end at their terminator.
  glShaderSource(shader.Id(), 2, parts, nullptr);
  glCompileShader(shader.Id());
  GLint ok = 0;
  glGetShaderiv(shader.Id(), GL_COMPILE_STATUS, &ok);
  if (!ok) throw std::runtime_error("shader does not compile: " + InfoLog(shader.Id(), false));
}

}  // namespace

Program BuildProgram(const char* vertexSource, const char* fragmentSource) {
  ShaderObject vs(GL_VERTEX_SHADER), fs(GL_FRAGMENT_SHADER);
  Compile(vs, vertexSource);
  Compile(fs, fragmentSource);
  Program program(glCreateProgram());
  glAttachShader(program.Id(), vs.Id());
  glAttachShader(program.Id(), fs.Id());
  glLinkProgram(program.Id());
  GLint ok = 0;
  glGetProgramiv(program.Id(), GL_LINK_STATUS, &ok);
  if (!ok) throw std::runtime_error("shader program does not link: " + InfoLog(program.Id(), true));
  // The shaders are still attached when their owners delete them here, so GL only marks them and
  // frees them once the program is deleted.
  return program;
}

}  // namespace Engine::Gl
