// The fairness check: plays stretches of level headless with the game's own code and, for
// every hazard met, tries the first tap at each frame of its approach (and the second tap at
// each frame after it, when one tap is not enough). The widest window of taps that survive,
// in frames at 60 a second, is what a player's thumb has to hit. A hazard with a window
// under eight frames (133 ms), a take-off that dies on something a run without a tap passes
// safely (a trap: a platform's side, a rock a tyre was to throw it over), or a revival that
// meets its first hazard within a second of running, is not fair.
//
// A hazard is found the honest way: the character runs on without tapping until something
// kills it. Its window is swept; the tap in the middle of the widest window then gets it
// past, and it runs on to the next one. Every try is a copy of the running process (fork),
// so each one starts from exactly the state the run had at that frame.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace fairness {

constexpr int kMinWindowFrames = 8;      // 133 ms at 60 frames a second
constexpr double kMinRevivalLead = 1.0;  // seconds of running before a revival's first hazard

// One stretch of level to play, as the level streamer would place it.
struct Course {
  std::string label;
  // The streamer's segments (at least two): the first is placed first, then they alternate.
  std::vector<std::string> levels;
  // A power-up piece placed before the first segment, or after it (powerUpAfter).
  std::string powerUp;
  bool powerUpAfter = false;
  // The tutorial run, with its own pieces, hands over to the first segment.
  bool tutorial = false;
  // Hazards reported: those in the placed piece of this index (0 the first piece), from this
  // distance into it on; the course ends after the first hazard in a later piece.
  int reportPiece = 0;
  float reportFrom = 0;
  bool reportNextPiecesFirst = false;  // also report the first hazard of the piece after
  // Revived at its `reviveAt`-th hazard (0 the first) and played on to the next one; -1: no.
  int reviveAt = -1;
  // The form every segment takes (LevelForms; empty: the one the run's time gives).
  std::string form;
  // Where the scenes and templates come from (empty: the game's assets).
  std::string assets;
};

enum class Via { None, Single, Double };

struct HazardReport {
  std::string course;
  std::string piece;    // the template the hazard stands in
  float at = 0;         // metres into that piece where the character met it
  std::string kind;     // "enemy", "blocked" or "fall"
  int window = 0;       // frames; the widest run of surviving taps
  Via via = Via::None;  // a window of single taps or of double taps
  int approach = 0;     // frames swept
  int traps = 0;        // take-offs that died on something a run without a tap passes safely
  int holes = 0;        // taps that die between two that survive: a lethal band where players take off
  int closes = -1;      // frames from the window's last tap to the death without one (single taps)
  bool afterRevival = false;
  double lead = -1;  // seconds from the revival to this hazard (afterRevival only)
  bool Fair() const {
    return window >= kMinWindowFrames && traps == 0 && holes == 0 && (!afterRevival || lead >= kMinRevivalLead);
  }
};

struct Options {
  int jobs = 2;        // worker processes
  bool quick = false;  // fewer courses (the sanitizer build)
};

// The forms of a segment, mildest first.
inline const char* const kForms[] = {"Gentle", "Normal", "Hard", "Fierce"};

// The courses the game's scene makes: every form of every segment, every ordered pair of
// segments at their join (in a form that turns with the pair), every power-up piece before
// and after every segment (the form turning likewise), the tutorial's hand-over to every
// segment (in the form a run's start gives), and a revival at every hazard of every form of
// every segment. `quick` keeps the segments, the power-up pieces before them, some of the
// tutorial's hand-overs and the revivals.
std::vector<Course> GameCourses(bool quick);

// The courses that play the same stretch with the same taps and differ only in the hazard
// they are revived at (or in none), by index, in the order they first appear: the sweep plays
// each line once and branches off its revivals.
std::vector<std::vector<size_t>> Lines(const std::vector<Course>& courses);

// Plays the courses (in `jobs` processes) and returns what each hazard gave, in course order.
std::vector<HazardReport> Sweep(const std::vector<Course>& courses, const Options& options);

// The table, one hazard a line, with a verdict; returns the number of unfair hazards.
int PrintTable(const std::vector<HazardReport>& reports, std::FILE* out);

}  // namespace fairness
