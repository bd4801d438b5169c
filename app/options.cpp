/*
 * Turns the words of the command line into an Options value, walking them once from left to right.
 * Flags that take a value fetch it from the following word. Numbers go through ParseWhole or
 * ParseMinutes, which refuse bad or out-of-range text instead of clamping it, while paths, names
 * and addresses are stored as they stand. Bad input leaves as an exception whose message names the
 * flag or word, so no half-filled Options reaches the caller.
 */
#include "app/options.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace app {

// The defaults and exit statuses here are written out by hand: keep them in step with Options and
// the kExit constants in options.h.
const char* kUsage =
    "usage: tumblefern [options]\n"
    "  --headless          run without a window (no display, sound recorded)\n"
    "  --frames N          stop after N frames\n"
    "  --seed S            seed of the random source (the same seed plays the same)\n"
    "  --data-dir DIR      keep saves in DIR instead of ~/.local/share/tumblefern\n"
    "  --print-records     print each record file of the data folder as a JSON line, then exit\n"
    "  --bot               let the bot play (headless); one JSON line per finished run\n"
    "  --minutes M         with --bot: stop after M minutes of game time (default 5)\n"
    "  --screenshot FILE   write the last frame as a PNG when the run ends\n"
    "  --scene NAME        start in scene NAME instead of the start scene\n"
    "  --replay FILE       play a recorded run back (in the window, or headless with --headless)\n"
    "  --backend URL       the backend's base URL (https://host:port/api/), instead of the setting\n"
    "  --backend-cert FILE trust only this PEM certificate for the backend (its key is pinned)\n"
    "  --probe URL         the connectivity probe's address, instead of the setting\n"
    "  --help              this text\n"
    "exit status: 0 done, 1 failed (the start-up too), 2 bad options, 3 the game already runs on that data folder\n";

namespace {
// Plain decimal digits only: no sign, no spaces, no hexadecimal, no exponent.
bool AllDigits(const std::string& v) {
  // The empty check matters because all_of is true for an empty string.
  return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Builds the number digit by digit and refuses it before it can pass max. Leading zeros are
// accepted. The subtraction below needs max to be at least 9.
unsigned long long ParseWhole(const std::string& flag, const std::string& v, unsigned long long min,
                              unsigned long long max) {
  std::string range = "from " + std::to_string(min) + " to " + std::to_string(max);
  unsigned long long n = 0;
  bool ok = AllDigits(v);
  for (char c : v) {
    if (!ok) break;
    unsigned digit = static_cast<unsigned>(c - '0');
    // Tests n * 10 + digit > max without overflowing. With max 5184000 and n 518400, a next digit
    // 0 gives the limit 518400 and passes; a 1 gives 518399 and fails.
    if (n > (max - digit) / 10)
      ok = false;
    else
      n = n * 10 + digit;
  }
  if (!ok || n < min) throw std::invalid_argument(flag + " needs a whole number " + range + ", not \"" + v + "\"");
  return n;
}

// A decimal number such as "5" or "0.5", within (0, max]: no nan, inf, hexadecimal or exponent.
double ParseMinutes(const std::string& flag, const std::string& v, double max) {
  // ".5" passes with an empty whole part; "5." and "." fail on the empty fraction, and "1.2.3"
  // fails because its fraction is "2.3".
  auto dot = v.find('.');
  std::string whole = v.substr(0, dot), fraction = dot == std::string::npos ? "" : v.substr(dot + 1);
  bool ok = (AllDigits(whole) || (whole.empty() && dot != std::string::npos)) &&
            (dot == std::string::npos || AllDigits(fraction)) && v.size() <= 12;
  double n = ok ? std::strtod(v.c_str(), nullptr) : 0;
  // Zero, such as "0.0", is refused here, after its form has passed.
  if (!ok || !(n > 0) || n > max)
    throw std::invalid_argument(flag + " needs a number above 0 and at most " + std::to_string(static_cast<int>(max)) +
                                ", such as 5 or 0.5, not \"" + v + "\"");
  return n;
}
}  // namespace

Options ParseOptions(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves i on to the value, so the loop doesn't read it as a flag. The word is taken even if it
    // starts with a dash: "--seed -1" reaches ParseWhole, which refuses it. The reference a still
    // names the flag afterwards.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
      return args[++i];
    };
    if (a == "--headless")
      o.headless = true;
    else if (a == "--frames")
      o.frames = static_cast<int>(ParseWhole(a, value(), 1, kMaxFrames));
    else if (a == "--seed") {
      // The whole 64-bit range is allowed. seedGiven tells an explicit 1 from the default 1.
      o.seed = ParseWhole(a, value(), 0, UINT64_MAX);
      o.seedGiven = true;
    } else if (a == "--data-dir")
      o.dataDir = value();
    else if (a == "--print-records")
      o.printRecords = true;
    else if (a == "--bot")
      o.bot = true;
    else if (a == "--minutes")
      o.botMinutes = ParseMinutes(a, value(), kMaxMinutes);
    else if (a == "--screenshot")
      o.screenshot = value();
    else if (a == "--scene")
      o.scene = value();
    else if (a == "--replay")
      o.replay = value();
    else if (a == "--backend")
      o.backendUrl = value();
    else if (a == "--backend-cert")
      o.backendCert = value();
    else if (a == "--probe")
      o.probeUrl = value();
    else if (a == "--help" || a == "-h")
      o.help = true;
    else
      throw std::invalid_argument("unknown option \"" + a + "\"");
  }
  // A repeated flag keeps its last value, and --help doesn't end the walk: a bad word after it
  // still throws.
  return o;
}

}  // namespace app
