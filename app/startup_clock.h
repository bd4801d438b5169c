// How long the start took, for measuring it: a launcher that reads the monotonic clock just
// before it executes the game passes the reading in TUMBLEFERN_EXEC_CLOCK (nanoseconds), and
// the window then says when its first frame and the first scene after the loading screen were on screen
// (tools/window_cost measures with it). Without the variable nothing is printed.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "engine/world.h"

namespace app {

// Nanoseconds of the monotonic clock now.
long long MonotonicNanoseconds();

// Seconds from the launcher's reading to now; empty when no launcher set one (or it is not
// a plain number).
std::optional<double> SecondsSinceExec();

// The window's per-frame call that prints "startup: first frame on screen S s after exec"
// after the first frame, and "startup: SCENE takes input S s after exec" after the first frame
// of the scene the loading screen (`loadingScene`) leads to (Home with its panel shown, or a new player's
// run); empty when no launcher set the clock.
std::function<void(engine::World&)> StartupTimingPrinter(std::string loadingScene);

}  // namespace app
