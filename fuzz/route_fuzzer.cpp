// Feeds arbitrary request targets to the server's route patterns and path-value decoding,
// as they reach the router. The first byte picks one of the game's patterns. A match must
// give one value per value piece, none empty and none holding a "/"; decoding may refuse a
// value only with RequestError 400, and what it accepts is UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/http.h"

namespace {

std::vector<server::Pattern> Patterns() {
  using server::Pattern;
  std::vector<Pattern> p;
  p.push_back(Pattern().Text("/api/health"));
  p.push_back(Pattern().Text("/api/GetGeneralDataFunc/").Value().Text("/"));
  p.push_back(Pattern().Text("/api/CheckUsernameFunc/").Value().Text("/").Value().Text("/check"));
  p.push_back(Pattern().Text("/api/InsertTournamentReplayFunc/").Value());
  p.push_back(Pattern().Value().Value().Text("/x/").Value());
  p.push_back(Pattern().Text("/a").Value().Text("b").Value());
  return p;
}

std::size_t ValuePieces(const server::Pattern& p) {
  std::string d = p.Describe();
  std::size_t n = 0;
  for (std::size_t i = d.find('{'); i != std::string::npos; i = d.find('{', i + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<server::Pattern> patterns = Patterns();
  if (size == 0) return 0;
  const server::Pattern& pattern = patterns[data[0] % patterns.size()];
  std::string path(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> values;
  if (pattern.Match(path, values)) {
    if (values.size() != ValuePieces(pattern)) std::abort();
    for (const auto& v : values)
      if (v.empty() || v.find('/') != std::string::npos) std::abort();
  }
  try {
    std::string decoded = server::DecodePathValue(path);
    if (!server::IsValidUtf8(decoded)) std::abort();
  } catch (const server::RequestError& e) {
    if (e.Status() != 400) std::abort();
  }
  return 0;
}
