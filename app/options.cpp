#include "app/options.h"

#include <stdexcept>

namespace app {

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
    "  --help              this text\n";

namespace {
long long ParseInt(const std::string& flag, const std::string& v, long long min) {
  size_t used = 0;
  long long n = 0;
  try {
    n = std::stoll(v, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != v.size() || v.empty() || n < min)
    throw std::invalid_argument(flag + " needs a whole number" + (min > 0 ? " above 0" : "") + ", not \"" + v + "\"");
  return n;
}
}  // namespace

Options ParseOptions(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
      return args[++i];
    };
    if (a == "--headless") o.headless = true;
    else if (a == "--frames") o.frames = static_cast<int>(ParseInt(a, value(), 1));
    else if (a == "--seed") {
      o.seed = static_cast<uint64_t>(ParseInt(a, value(), 0));
      o.seedGiven = true;
    } else if (a == "--data-dir") o.dataDir = value();
    else if (a == "--print-records") o.printRecords = true;
    else if (a == "--bot") o.bot = true;
    else if (a == "--minutes") {
      const std::string& v = value();
      try {
        size_t used = 0;
        o.botMinutes = std::stod(v, &used);
        if (used != v.size() || o.botMinutes <= 0) throw std::invalid_argument("");
      } catch (const std::exception&) {
        throw std::invalid_argument("--minutes needs a number above 0, not \"" + v + "\"");
      }
    } else if (a == "--screenshot") o.screenshot = value();
    else if (a == "--scene") o.scene = value();
    else if (a == "--replay") o.replay = value();
    else if (a == "--backend") o.backendUrl = value();
    else if (a == "--backend-cert") o.backendCert = value();
    else if (a == "--probe") o.probeUrl = value();
    else if (a == "--help" || a == "-h") o.help = true;
    else throw std::invalid_argument("unknown option \"" + a + "\"");
  }
  return o;
}

}  // namespace app
