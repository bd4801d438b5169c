// The guided first run. While the cache's IsTutorial is set, the run opens without score and
// without segments: a zigzag of hearts (the level streamer's heart stream) teaches jumping,
// a leaf gift and a tyre follow, timed texts explain them, and a 3-2-1 countdown starts the
// normal run in the same scene.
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

  // The script; started by the run controller at the start of the tutorial run.
  engine::Routine PlayTutorial();
  // The closing countdown: 3, 2, 1, GO!, then the normal run begins.
  engine::Routine TimerPass();
  // TimerTime := 3 and start TimerPass() (a hook for the scene).
  void StartTimer();

  void Awake() override;
};

}  // namespace gameplay
