// tolgame: plays the game's scene list headless or in a window (see docs/runner.md).

#include <string>
#include <vector>

#include "apps/tolgame/runner.h"
#include "apps/tolgame/window/window_opener.h"

int main(int argc, char** argv) {
  return TolGame::TolGameMain(std::vector<std::string>(argv + 1, argv + argc), {}, TolGame::GameWindowOpener());
}
