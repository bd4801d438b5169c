// The guided first run. While the cache's IsTutorial is set, the run opens without score and
// without segments: a zigzag of hearts (the level streamer's heart stream) teaches jumping,
// a leaf gift and a tyre follow, timed texts explain them, and a 3-2-1 countdown starts the
// normal run in the same scene. The countdown waits, on plain ground, until the player has
// made a jump and a double jump: the first segment's hazards come only after both.
#pragma once

#include "engine/object.h"
#include "engine/ref.h"
#include "engine/routine.h"
#include "engine/scene.h"

namespace gameplay {

class TutorialManager : public engine::Behaviour {
 public:
  inline static engine::Ref<TutorialManager> instance;

  // A group of leaves given at step 4, and a tyre for step 6.
  engine::Template LeafesGift;
  engine::Template TyreTutorial;
  // Seconds left in the closing countdown.
  int TimerTime = 3;
  // Plain ground laid ahead while the countdown waits for the player's first jump and
  // double jump, so that nothing can end the tutorial before the player has made them. Its
  // piece starts at the spawn point; one is laid every HoldGroundInterval seconds.
  engine::Template HoldGround;
  float HoldGroundInterval = 0.5f;

  // The script; started by the run controller at the start of the tutorial run.
  engine::Routine PlayTutorial();
  // The closing countdown: 3, 2, 1, GO!, then the normal run begins.
  engine::Routine TimerPass();
  // TimerTime := 3 and start TimerPass() (a hook for the scene).
  void StartTimer();

  // Whether the player has made the jumps the opening teaches (a jump and a double jump).
  static bool JumpsLearnt();

  void Awake() override;

 private:
  engine::Routine LayHoldGround();
  bool holding_ = false;
};

}  // namespace gameplay
