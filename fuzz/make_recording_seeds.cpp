// Writes the recording fuzzer's seeds: a plain recording, one with touches and presses, and
// a tournament run's, each in the compact form the server receives.
#include <fstream>
#include <string>

#include "gameplay/replay.h"

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "fuzz/recording_corpus";
  auto save = [&](const char* name, const gameplay::RunRecording& r) {
    std::ofstream(dir + "/" + name, std::ios::binary) << gameplay::EncodeRecording(r);
  };
  gameplay::RunRecording plain;
  plain.seed = 42;
  plain.frameTimes = {1.0 / 60, 1.0 / 60, 1.0 / 30};
  plain.Score = 12;
  plain.EndFrame = 3;
  plain.Valid = true;
  save("seed-plain", plain);

  gameplay::RunRecording input = plain;
  input.touches[1] = {engine::Touch{0, {100, 200}, engine::TouchPhase::Began}};
  input.touches[2] = {engine::Touch{0, {100, 200}, engine::TouchPhase::Ended},
                      engine::Touch{1, {5, 5}, engine::TouchPhase::Began}};
  input.presses = {{1, false, "Pause"}, {2, true, "Resume"}};
  input.DeathFrame = 2;
  save("seed-input", input);

  gameplay::RunRecording tournament = input;
  tournament.IsTournament = true;
  tournament.StarLevel = 3;
  tournament.Leafs = 70;
  tournament.Hearts = 2;
  tournament.Leafes = 5;
  save("seed-tournament", tournament);
  return 0;
}
