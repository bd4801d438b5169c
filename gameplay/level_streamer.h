// The run's world: an endless chain of level segments copied from templates ahead of the
// character, one at a time and at random, with a power-up template now and then in a
// segment's place. Passed objects remove themselves after a while of running; the background
// is a second chain of environment pieces that clone themselves.
//
// LevelsManager's object has a dynamic body without gravity and only trigger colliders; it
// moves at the character's running speed, carrying the spawn point (where new templates are
// placed) and the level spawn trigger (SpawnNewLevel) with it.
#pragma once

#include <string>
#include <vector>

#include "engine/object.h"
#include "engine/physics.h"
#include "engine/ref.h"
#include "engine/routine.h"
#include "engine/scene.h"

namespace gameplay {

class LevelsManager : public engine::Behaviour {
 public:
  inline static engine::Ref<LevelsManager> instance;

  // The level segments (at least two) and the power-up templates (at least one).
  std::vector<engine::Template> Levels;
  std::vector<engine::Template> PowerUps;
  // One heart, for the tutorial's heart stream.
  engine::Template HeartLevel;
  // Seconds from StartPowerUps() until the next spawn is a power-up (required from the scene).
  float PowerUpSpawnWait = 0;
  // Where new templates are placed; travels with the streamer, ahead of the character.
  engine::Ref<engine::Object> SpawnPoint;
  // A segment may be spawned now: closed for 0.2 s after each spawn and during the
  // tutorial's opening.
  bool CanSpawn = true;
  // The tutorial's heart stream: heart counter (it stops above 501), height of the next
  // heart, whether that height is falling, and the height step between two hearts.
  int tutorialHeartSpawn = 0;
  float YHeartsTutorial = 0;
  bool HeartSpawnReverse = false;
  float TutorialSpawnRate = 0;  // required from the scene
  // The next spawn is a power-up template.
  bool CanSpawnPowerUp = false;
  // The ground a revived run starts on (optional): a copy is laid at a revival with its left
  // end RevivalGroundFrom metres from the character, reaching past the spawn point, where
  // the next segment goes. Without it a revival keeps the segments it died in.
  engine::Template RevivalGround;
  float RevivalGroundFrom = -12;
  // Every segment placed takes this form when it has one (empty: the form its run time
  // gives). For tools that play each form of a segment; no scene sets it.
  std::string ForcedForm;

  // Seconds of running since the run's first segment was placed: pauses, the revival offer
  // and the tutorial's opening do not count. The segments' forms follow it (LevelForms).
  double RunTime() const { return runTime_; }

  // Places the next template at the spawn point, unless spawning is closed or the run is
  // paused or over (the request is then dropped).
  void SpawnLevel();
  // The next template: a due power-up, else a segment other than the last one.
  const engine::Template& GetRandomTemplate();
  // Waits PowerUpSpawnWait seconds of game time, then makes a power-up due. Returned for the
  // caller to start (it belongs to the object that starts it).
  engine::Routine StartPowerUps();
  // Own velocity := (the character's RunningSpeed, 0).
  void StartRunning();
  // A copy of `obj` at the spawn point, unrotated.
  void PlaceTemplate(const engine::Template& obj);
  // Destroys every object tagged "Enemy".
  void Clear();
  // Before a revival: removes every segment placed so far (the one the character died in
  // with them) and lays RevivalGround under `x`, so the revived run meets nothing before the
  // next segment. False (and nothing done) when the scene has no RevivalGround.
  bool LayRevivalGround(float x);
  // After 0.2 s of game time, CanSpawn := true.
  engine::Routine ResetCanSpawn();

  void Awake() override;
  void Start() override;
  void Update() override;

 private:
  // The tutorial run's zigzag of hearts, ten a second.
  engine::Routine DoTutorial();

  engine::Ref<engine::Body> rb2d;
  int lastLevel = -1;
  double runTime_ = 0;
  bool segmentsBegun_ = false;
  // The segments and power-up pieces placed by SpawnLevel (they remove themselves in time).
  std::vector<engine::Ref<engine::Object>> placed_;
};

// The level spawn trigger: a power-up reset marker (tag "ResetPowerUp") lets the active
// power-up close if its lifetime is over; any other collider asks for the next segment.
class SpawnNewLevel : public engine::Behaviour {
 public:
  void OnTriggerEnter(engine::Collider& other) override;
};

// An optional row of hearts in a segment: shown 60 times in 100.
class HeartsSpawn : public engine::Behaviour {
 public:
  engine::Ref<engine::Object> heartsPanel;

  void Awake() override;
};

// A segment's forms: groups of its contents for four stages of a run, from gentle (the first
// half minute: one thing at a time, wide windows) through normal to hard (from the third
// minute: tighter spacing, pairs, two hazards a jump apart) and fierce (from the fifth, the
// narrowest the fairness check allows). When its copy is made it keeps the group of one form
// and removes the others; the form is drawn from FormOddsAt(the run's time) with one draw
// of the run's random source, always made, so the draws keep their order. A missing group
// gives way to the nearest milder one (a missing gentle one to the normal one); the parts
// outside the groups are shared by every form.
class LevelForms : public engine::Behaviour {
 public:
  engine::Ref<engine::Object> Gentle, Normal, Hard, Fierce;
  // The form kept ("Gentle", "Normal", "Hard" or "Fierce"), once the copy is made.
  std::string Chosen;

  void Awake() override;
};

// Chances in 100 of each form for a segment placed `seconds` into a run.
struct FormOdds {
  int gentle = 0, normal = 0, hard = 0, fierce = 0;
};
FormOdds FormOddsAt(double seconds);

// Removes its object once more than LifeSpan seconds of running time have passed, counted
// in 5 s steps that skip pauses and the time the run is over.
class AutoDestroy : public engine::Behaviour {
 public:
  float LifeSpan = 12;

  void Awake() override;

 private:
  engine::Routine CountDown();
  float timePassed = 0;
};

// An environment piece: when the environment detector (tag "EnvDetector") reaches it, it
// takes the name Name and places the next piece, a copy of EnvTemplate, at its SpawnPoint.
class SelfClone : public engine::Behaviour {
 public:
  engine::Template EnvTemplate;
  engine::Ref<engine::Object> SpawnPoint;
  std::string Name;

  void OnTriggerEnter(engine::Collider& other) override;
};

}  // namespace gameplay
