#pragma once
/// The desktop window behind `tolgame --window`: the engine's GL window as a FrameWindow.

#include "apps/tolgame/frame_window.h"

namespace TolGame {

/// Opens GameWindow services: sized from the device profile's screen (fitted to the display or
/// at --window-scale), pictures from the scene list's assets root and the pictures rasterized
/// at build time, an overlay line with the GM library's state.
WindowOpener GameWindowOpener();

}  // namespace TolGame
