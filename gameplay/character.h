// The character: it runs right by itself at a constant speed; a tap on the ground jumps, a
// tap in the air makes one double jump; tyres bounce it. It produces the run's scoring
// events, decides two of the three ways to die (blocked to a standstill, fallen below the
// world) and carries the two detector areas through which the Star and the Magnet act.
//
// The character object has a dynamic body, a box collider tagged "Player", an animator with
// an integer parameter "Status" and a state "Jump", the Star's visual effect, and two child
// areas tagged "StarDetector" and "CoinDetector". MobileInputController reads the touches;
// GroundPlayer sits on ground and platform trigger areas and tells the character it landed.
#pragma once

#include <optional>

#include "engine/math.h"

#include "engine/components.h"
#include "engine/object.h"
#include "engine/physics.h"
#include "engine/ref.h"
#include "engine/routine.h"

namespace gameplay {

enum class PlayerStatus : int { Running = 0, Jumping = 1, DoubleJumping = 2, Die = 3 };

enum class InputTypeMobile : int { Nothing = 0, Tap = 1 };

class Player : public engine::Behaviour {
 public:
  inline static engine::Ref<Player> instance;

  // Movement state, mirrored into the animator's "Status".
  PlayerStatus CurrentStatus = PlayerStatus::Running;
  // Tuning values the scene must give (required fields), so they live in the data only.
  // Horizontal speed of the run, metres per second; the level streamer moves at it too.
  float RunningSpeed = 0;
  // Upward forces (newtons) applied for one physics step: a jump, a tyre, a big tyre. The big
  // tyre's value also caps the upward speed (in m/s).
  float UpForce = 0;
  float BounceYForce = 0;
  float BigBounceForce = 0;
  // Jumps are allowed; false for 0.1 s after a shield knock.
  bool CanJump = true;
  // The scoring interval, seconds (required from the scene).
  float deltaTime = 0;
  // The character produces scoring events (off during the tutorial's opening).
  bool CanScore = true;
  // Taps this run that jumped from the ground, and that made the double jump (the tutorial
  // hands over to the normal run only once the player has made both).
  int JumpsMade = 0;
  int DoubleJumpsMade = 0;

  // Child areas tagged "StarDetector" (active only while Star is active) and "CoinDetector"
  // (the magnet area, active only while Magnet is active). Found among the children by
  // their tags when the scene leaves them unset.
  engine::Ref<engine::Object> _starDetector;
  engine::Ref<engine::Object> _coinDetector;
  // Components of the character object; its own ones when the scene leaves them unset.
  engine::Ref<engine::Animator> anim;
  engine::Ref<engine::Body> rb2d;
  engine::Ref<engine::Collider> boxCollider;
  engine::Ref<engine::Effect> superSayan;

  // Sets the status (a second Jumping replays the "Jump" state instead).
  void SetStatus(PlayerStatus status);
  // Velocity := (RunningSpeed, 0), status Running.
  void StartRunning();
  // Velocity := (0, 0).
  void StopPlayer();
  // The body becomes kinematic: physics no longer moves it.
  void FreezePlayer();
  // Status Die, sound "Die", stop.
  void DiePlayer();
  // Vertical speed := 0 and one step of UpForce (if CanJump).
  void Jump();
  // A tyre's bounce; at most one per 0.3 s, none while dead.
  void Bounce(bool isBigTyre);
  // The knock-up when a Shield absorbs an enemy: collider off for 0.3 s, no jump for 0.1 s.
  void Hit();
  engine::Routine ResetCanJump();
  engine::Routine ResetCanBeBounced(double time);
  // The Star's effect and detector on and off.
  void StartSuperSayan();
  void StopSuperSayan();
  // The magnet area on and off.
  void ActivateMangete();
  void DeactivateMangete();
  // Back to Running unless dead (a hook for the scene).
  void Grounded();
  // Before a revival: a character that dropped below the surface it last ran on (killed
  // over a pit, or blocked against a pit's wall) goes back to where it last ran, since
  // revived down there it could only die again at once. Otherwise it stays where it stopped.
  void ReturnToFooting();
  // Before a revival on fresh ground: back down to the height it started the run at, where
  // it stopped (dead in the air, in a pit or against a wall alike).
  void ReturnToGround();

  void Awake() override;
  void Start() override;
  void Update() override;

 private:
  void ScoringStep();
  void SetVerticalSpeed(float vy);

  float timePassed = 0;
  bool canBeBounced = true;
  // Where the character last ran on something (status Running, no vertical speed).
  engine::Vec2 footing_;
  float startHeight_ = 0;
};

// Reads the touch screen once per frame for the character.
class MobileInputController : public engine::Behaviour {
 public:
  inline static engine::Ref<MobileInputController> instance;

  // Tap when a finger is on the screen and the first touch began this frame, else Nothing.
  // Always holds a value; only the first touch is looked at.
  std::optional<InputTypeMobile> GetTouchType() const;

  void Awake() override;
};

// On ground and platform trigger areas: entering lands the character; leaving an area that
// is not tagged "Ground" while running counts as the first jump (a platform's edge).
class GroundPlayer : public engine::Behaviour {
 public:
  void OnTriggerEnter(engine::Collider& other) override;
  void OnTriggerExit(engine::Collider& other) override;
};

}  // namespace gameplay
