/*
 * Runs a private X server as a child process, points this process's environment at it, and turns
 * screenshot files into plain RGBA bytes. A display has to exist before a window is opened,
 * because SDL reads the environment when its video starts. The constructor blocks until the server
 * has reported its number, and the destructor ends and reaps the child.
 */
#include "tests/apps/tolgame_window/virtual_display.h"

#include <SDL.h>
#include <SDL_image.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>

extern char** environ;

namespace WindowTest {

VirtualDisplay::VirtualDisplay() {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // Xvfb picks the first free display number itself and writes it to the given descriptor,
  // so tests running side by side never collide.
  const std::string fd = std::to_string(fds[1]);
  std::vector<std::string> args = {"Xvfb",         "-displayfd", fd,    "-screen", "0",
                                   "1280x1024x24", "-nolisten",  "tcp", "-noreset"};
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, so `args` must stay alive and unchanged until
  // the spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end left open, the read below would wait forever if the server died
  // before reporting.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start Xvfb (scripts/setup.sh installs it)");
  }
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  // A throwing constructor gets no destructor call, so the child is ended and reaped here.
  if (number.empty()) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("Xvfb did not report its display");
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  // The server's pointer starts at the screen's centre, where windows open; park it in a
  // corner so only the tests' own events move the engine's pointer.
  if (Display* x = XOpenDisplay(nullptr)) {
    XWarpPointer(x, None, DefaultRootWindow(x), 0, 0, 0, 0, 0, 0);
    // Waits until the server has handled the move before the connection closes.
    XSync(x, False);
    XCloseDisplay(x);
  }
}

VirtualDisplay::~VirtualDisplay() {
  // The check matters: kill with -1 would signal every process this user may signal.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  unsetenv("DISPLAY");
}

Picture::Picture(const std::filesystem::path& file) {
  std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> loaded(IMG_Load(file.c_str()), SDL_FreeSurface);
  if (!loaded) throw std::runtime_error("cannot read " + file.string());
  // On a little-endian machine this format lies in memory as R, G, B, A, the byte order At reads.
  std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> rgba(
      SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_ABGR8888, 0), SDL_FreeSurface);
  if (!rgba) throw std::runtime_error("cannot convert " + file.string());
  width_ = rgba->w;
  height_ = rgba->h;
  pixels_.resize(static_cast<std::size_t>(width_ * height_ * 4));
  // Copied row by row because a surface's pitch may exceed width * 4.
  for (int y = 0; y < height_; ++y)
    std::copy_n(static_cast<const unsigned char*>(rgba->pixels) + y * rgba->pitch, width_ * 4,
                pixels_.begin() + y * width_ * 4);
}

Rgba Picture::At(int x, int y) const {
  x = std::clamp(x, 0, width_ - 1);
  y = std::clamp(y, 0, height_ - 1);
  const unsigned char* p = &pixels_[static_cast<std::size_t>((y * width_ + x) * 4)];
  return {p[0], p[1], p[2], p[3]};
}

Rgba Picture::AtDevice(float x, float y, float scale, int deviceHeight) const {
  // Flips y: at scale 0.25 and height 1920, device (540, 400) is picture pixel (135, 380).
  return At(static_cast<int>(std::floor(x * scale)),
            static_cast<int>(std::floor((static_cast<float>(deviceHeight) - y) * scale)));
}

}  // namespace WindowTest
