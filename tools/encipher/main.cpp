// tumblefern-encipher: enciphers endpoint values for the "BackendEndpoints" deployment
// setting, so an operator can point the game at another server's paths.
//
//   tumblefern-encipher VALUE...          one Base64 line per value
//   tumblefern-encipher --defaults        the whole "BackendEndpoints" object for the
//                                         default server's paths, as JSON
//   tumblefern-encipher --decipher TEXT   the plain value of a stored one (to check it)
//
// The key text is the one the game builds at startup from the start scene's two key
// objects (--scene FILE, default assets/scenes/Start.json), or --key-text TEXT.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "online/endpoints.h"
#include "platform/cipher.h"

namespace {

// Turns plain endpoint values into enciphered Base64 text and back, using AES-128 in CBC mode.
// main reads the whole command line first, then settles the key text, and only then prints, so the
// options may come in any order. KeyTextFromScene supplies the key when none was given, and
// Encipher serves both the single values and the defaults object. Failures travel as exceptions to
// main, where their type decides the exit code.
constexpr std::size_t kKeyTextLength = 16;

const char* kUsage =
    "usage: tumblefern-encipher [--scene FILE | --key-text TEXT] (VALUE... | --defaults | --decipher TEXT)\n"
    "  VALUE...          print each value enciphered, one Base64 line each\n"
    "  --defaults        print the \"BackendEndpoints\" settings object for the default server\n"
    "  --decipher TEXT   print the plain value of an enciphered one\n"
    "  --scene FILE      take the key text from this start scene (default assets/scenes/Start.json)\n"
    "  --key-text TEXT   use this key text (16 ASCII characters) instead\n"
    "  --help            this text\n";

// The tags of the coordinator's item1 and item2 objects, joined, first 16 characters.
std::string KeyTextFromScene(const std::string& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read the start scene " + file);
  nlohmann::json scene = nlohmann::json::parse(in);
  std::string item1;
  std::string item2;
  // The search does not stop at a match, so with several GeneralManager behaviours the last one's
  // names count.
  for (const auto& o : scene.at("objects"))
    for (const auto& b : o.value("behaviours", nlohmann::json::array()))
      if (b.value("type", "") == "GeneralManager") {
        item1 = b.value("item1", "");
        item2 = b.value("item2", "");
      }
  if (item1.empty() || item2.empty()) throw std::runtime_error(file + " names no GeneralManager item1 and item2");
  // Takes the first object with the name. One without a tag yields an empty string, which the
  // length check below may then catch.
  auto tagOf = [&](const std::string& name) {
    for (const auto& o : scene.at("objects"))
      if (o.value("name", "") == name) return o.value("tag", std::string());
    throw std::runtime_error(file + " has no object " + name);
  };
  // The order matters: with tags of 10 and 12 characters, the key is the whole first tag and the
  // first six characters of the second.
  std::string joined = tagOf(item1) + tagOf(item2);
  if (joined.size() < kKeyTextLength) throw std::runtime_error("the key objects' tags are shorter than 16 characters");
  return joined.substr(0, kKeyTextLength);
}

// The cipher's output is raw bytes; Base64 makes it fit on a printed line and in a JSON string.
std::string Encipher(const std::string& key, const std::string& value) {
  return platform::Base64Encode(platform::Aes128CbcEncrypt(key, value));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string scene = std::string(TF_SOURCE_DIR) + "/assets/scenes/Start.json";
  std::string key;
  std::string decipher;
  bool defaults = false;
  std::vector<std::string> values;
  try {
    for (std::size_t n = 0; n < args.size(); ++n) {
      const std::string& a = args[n];
      // Moves the loop's own index on, so the value is not read again as an argument. It is taken
      // as it stands: after --scene, even --defaults would be a file name.
      auto next = [&]() -> const std::string& {
        if (n + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
        return args[++n];
      };
      if (a == "--help" || a == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
      }
      if (a == "--scene") {
        scene = next();
      } else if (a == "--key-text") {
        key = next();
      } else if (a == "--decipher") {
        decipher = next();
      } else if (a == "--defaults") {
        defaults = true;
      } else if (a.rfind("--", 0) == 0) {
        throw std::invalid_argument("unknown option \"" + a + "\"");
      } else {
        // Only a double dash marks an unknown option, so a value such as -x is enciphered like any
        // other.
        values.push_back(a);
      }
    }
    // --scene or --key-text alone asks for no output, so it ends here with the usage text.
    if (values.empty() && !defaults && decipher.empty()) throw std::invalid_argument("nothing to encipher");
    // With --key-text given, the scene file is never opened.
    if (key.empty()) key = KeyTextFromScene(scene);
    // A key from the scene has exactly 16 characters already, so this can only reject one from
    // --key-text.
    if (key.size() != kKeyTextLength) throw std::invalid_argument("the key text must have 16 characters");

    // Output order is fixed whatever the order of the arguments: the deciphered text, the values,
    // then the defaults object.
    if (!decipher.empty()) std::cout << platform::Aes128CbcDecrypt(key, platform::Base64Decode(decipher)) << "\n";
    for (const auto& v : values) std::cout << Encipher(key, v) << "\n";
    if (defaults) {
      namespace ep = online::endpoints;
      // The ordered type prints the keys as inserted here; the plain json type would sort them.
      nlohmann::ordered_json j;
      j["q"] = Encipher(key, std::string(ep::kProgressUpload));
      j["i"] = Encipher(key, std::string(ep::kUsernameUpload));
      j["w"] = Encipher(key, std::string(ep::kTournamentGameUpload));
      j["t"] = Encipher(key, std::string(ep::kChartsRead));
      j["u"] = Encipher(key, std::string(ep::kProgressReadTail));
      j["z"] = Encipher(key, std::string(ep::kRemindersReadTail));
      j["e"] = Encipher(key, std::string(ep::kTournamentCheckTail));
      j["y"] = Encipher(key, std::string(ep::kUsernameCheckTail));
      std::cout << j.dump(2) << "\n";
    }
  } catch (const std::invalid_argument& e) {
    // This handler must stand before the general one, which would also match invalid_argument and
    // return 1 without the usage text.
    std::fprintf(stderr, "tumblefern-encipher: %s\n%s", e.what(), kUsage);
    return 2;
  } catch (const std::exception& e) {
    // Reached by an unreadable or malformed scene, among others: the command line was understood,
    // so the usage text is left out.
    std::fprintf(stderr, "tumblefern-encipher: %s\n", e.what());
    return 1;
  }
  return 0;
}
