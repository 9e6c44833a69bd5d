// tolgame: plays the game's scene list headless (see docs/runner.md).

#include <string>
#include <vector>

#include "apps/tolgame/runner.h"

int main(int argc, char** argv) {
  return TolGame::TolGameMain(std::vector<std::string>(argv + 1, argv + argc));
}
