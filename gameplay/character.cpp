/*
 * Drives the running character: each frame Player::Update reads the run's state and the touch
 * input, then moves the body, changes status or reports a death to the GameManager. GroundPlayer
 * triggers switch the status between running and jumping as the character lands on or leaves a
 * surface. Bounce and Hit push the body upwards and close a flag that a timed routine opens again.
 * The status is shared by these paths and is passed on to the animator. While the character runs
 * level, its position is remembered as the footing to which it can be returned later.
 */
#include "gameplay/character.h"

#include "engine/engine.h"
#include "engine/scene.h"
#include "gameplay/run_controller.h"
#include "gameplay/sound_cues.h"

namespace gameplay {

namespace {

// Below this height the character has fallen out of the world.
constexpr float kFallHeight = -1.0f;
// Standing on something, the character's height keeps within this; lower, it has dropped
// below the surface it last ran on (into a pit).
constexpr float kDropTolerance = 0.05f;
// Bounces and knocks are at most one per this many seconds; jumps resume this soon after a
// knock.
constexpr double kBounceCooldown = 0.3;
constexpr double kJumpCooldown = 0.1;
constexpr const char* kStatusParameter = "Status";
constexpr const char* kJumpState = "Jump";

// Searches depth first, testing a child before its own children, and returns the first match. The
// root itself is not tested, and no match gives an empty reference.
engine::Ref<engine::Object> ChildTagged(engine::Object& root, const std::string& tag) {
  for (auto& c : root.children()) {
    if (c->tag == tag) return c->ref();
    if (auto found = ChildTagged(*c, tag)) return found;
  }
  return {};
}

}  // namespace

// --- Player ---------------------------------------------------------------------------------

void Player::Awake() {
  // If this instance is not accepted as the singleton, the setup below is skipped.
  if (!engine::RegisterSingleton(this)) return;
  engine::Object& self = object();
  // Left unset in the scene, the detectors are the children carrying their tags.
  if (!_starDetector) _starDetector = ChildTagged(self, "StarDetector");
  if (!_coinDetector) _coinDetector = ChildTagged(self, "CoinDetector");
  if (!anim && self.animator()) anim = engine::Ref<engine::Animator>(self.animator(), self.life());
  if (!rb2d && self.body()) rb2d = engine::Ref<engine::Body>(self.body(), self.life());
  if (!boxCollider && self.collider()) boxCollider = engine::Ref<engine::Collider>(self.collider(), self.life());
  if (!superSayan && self.effect()) superSayan = engine::Ref<engine::Effect>(self.effect(), self.life());
}

void Player::Start() {
  // Until the first level running frame the start position serves as the footing, so
  // ReturnToFooting has a valid place from the beginning.
  footing_ = object().Position();
  startHeight_ = footing_.y;
  StopSuperSayan();
  DeactivateMangete();
  canBeBounced = CanJump = CanScore = true;
  StartRunning();
}

void Player::Update() {
  GameManager* run = GameManager::instance.get();
  // While paused nothing below runs, so taps are not acted on and scoring time does not grow.
  if (!run || run->IsPause || !rb2d) return;
  engine::Vec2 v = rb2d->Velocity();
  if (run->GameOver) {
    if (v.x < 0) StopPlayer();
    // A body killed over a pit would fall for ever while the offer is open; it waits below
    // (a revival brings it back to its footing).
    if (object().Position().y < kFallHeight && !rb2d->IsKinematic()) {
      StopPlayer();
      FreezePlayer();
    }
    return;
  }
  // Recorded only when running with no vertical speed, so a point in mid-air or on the way down
  // into a pit does not become the footing.
  if (CurrentStatus == PlayerStatus::Running && v.y == 0) footing_ = object().Position();
  if (object().Position().y < kFallHeight) {
    // Both flags are set before PlayerDied, so the death is handled with them already in place.
    run->CanRevive = false;
    run->InvalidGame = true;
    run->PlayerDied();
    FreezePlayer();
    return;
  }
  MobileInputController* input = MobileInputController::instance.get();
  InputTypeMobile touch = input ? input->GetTouchType().value_or(InputTypeMobile::Nothing) : InputTypeMobile::Nothing;
  if (touch == InputTypeMobile::Tap) {
    // Jumping is tested first and the branches exclude each other, so one tap gives one step:
    // Running to Jumping, or Jumping to DoubleJumping. A tap in DoubleJumping does nothing, which
    // limits the character to two jumps before it lands.
    if (CurrentStatus == PlayerStatus::Jumping) {
      SetStatus(PlayerStatus::DoubleJumping);
      Jump();
      PlaySound("DoubleJump");
      ++DoubleJumpsMade;
    } else if (CurrentStatus == PlayerStatus::Running) {
      SetStatus(PlayerStatus::Jumping);
      Jump();
      PlaySound("Jump");
      ++JumpsMade;
    }
  } else {
    if (v.x > 0 && v.x != RunningSpeed) StartRunning();
    // Blocked: the engine reads a body pressed against a wall as exactly 0.
    if (rb2d->Velocity().x == 0) run->PlayerDied();
    if (rb2d->Velocity().y > BigBounceForce) SetVerticalSpeed(0);
  }
  if (CanScore) ScoringStep();
}

void Player::ScoringStep() {
  timePassed += engine::Time::deltaTime();
  // The excess is dropped at each step. With deltaTime 0.1 and frames of 0.03 s, the fourth frame
  // reaches 0.12, scores once and restarts from 0, so a long frame also scores only once.
  if (timePassed < deltaTime) return;
  timePassed = 0;
  if (GameManager* run = GameManager::instance.get()) run->Scored();
}

void Player::SetStatus(PlayerStatus status) {
  // A repeated Jumping would leave the animator's parameter unchanged, so the jump state is played
  // directly to restart the animation, as when a bounce comes in mid-air.
  if (status == PlayerStatus::Jumping && CurrentStatus == PlayerStatus::Jumping) {
    if (anim) anim->Play(kJumpState);
    return;
  }
  CurrentStatus = status;
  // The animator receives the enum's number, so renumbering PlayerStatus would change which
  // animation plays.
  if (anim) anim->SetInteger(kStatusParameter, static_cast<int>(status));
}

void Player::SetVerticalSpeed(float vy) {
  if (rb2d) rb2d->SetVelocity({rb2d->Velocity().x, vy});
}

void Player::StartRunning() {
  if (rb2d) {
    rb2d->SetVelocity({0, 0});
    rb2d->SetVelocity({RunningSpeed, 0});
  }
  SetStatus(PlayerStatus::Running);
}

void Player::ReturnToFooting() {
  // Acts only after a real drop: with the footing at 1.0, a height of 0.96 is left alone and 0.90
  // is moved back. The early return also leaves the velocity and the kinematic state as they were.
  if (!rb2d || object().Position().y >= footing_.y - kDropTolerance) return;
  rb2d->SetKinematic(false);
  rb2d->SetVelocity({0, 0});
  object().SetPosition(footing_);
}

// Unlike ReturnToFooting, this has no height test: the character keeps its horizontal position and
// goes to the height it had in Start.
void Player::ReturnToGround() {
  if (!rb2d) return;
  rb2d->SetKinematic(false);
  rb2d->SetVelocity({0, 0});
  object().SetPosition({object().Position().x, startHeight_});
}

// Clears the speed only. Holding the body in place over a pit also takes FreezePlayer, which the
// two Return methods undo.
void Player::StopPlayer() {
  if (rb2d) rb2d->SetVelocity({0, 0});
}

void Player::FreezePlayer() {
  if (rb2d) rb2d->SetKinematic(true);
}

void Player::DiePlayer() {
  // Once the status is Die, Bounce, Grounded and the GroundPlayer triggers leave it alone, so
  // touching the ground does not set a dead character running.
  SetStatus(PlayerStatus::Die);
  PlaySound("Die");
  StopPlayer();
}

void Player::Jump() {
  if (!CanJump || !rb2d) return;
  // Clearing the vertical speed first makes the push act from rest, so a jump made while falling
  // rises like one made from the ground.
  SetVerticalSpeed(0);
  rb2d->AddForce({0, UpForce});
}

void Player::Bounce(bool isBigTyre) {
  if (!canBeBounced || CurrentStatus == PlayerStatus::Die) return;
  // Closed before anything else happens, so several contacts with the same object within the
  // cooldown give one push.
  canBeBounced = false;
  StartRoutine(ResetCanBeBounced(kBounceCooldown));
  SetVerticalSpeed(0);
  SetStatus(PlayerStatus::Jumping);
  if (rb2d) rb2d->AddForce({0, isBigTyre ? BigBounceForce : BounceYForce});
}

void Player::Hit() {
  if (!canBeBounced) return;
  canBeBounced = false;
  // The collider stays off until ResetCanBeBounced turns it on again with the end of the cooldown.
  if (boxCollider) boxCollider->SetEnabled(false);
  SetStatus(PlayerStatus::Jumping);
  // Has to come before CanJump is cleared, because Jump does nothing while that flag is false.
  Jump();
  CanJump = false;
  StartRoutine(ResetCanJump());
  StartRoutine(ResetCanBeBounced(kBounceCooldown));
}

engine::Routine Player::ResetCanJump() {
  co_await engine::Seconds(kJumpCooldown);
  CanJump = true;
}

engine::Routine Player::ResetCanBeBounced(double time) {
  co_await engine::Seconds(time);
  canBeBounced = true;
  // After a Hit this ends the time without a collider. After a Bounce, which leaves the collider
  // alone, it changes nothing.
  if (boxCollider) boxCollider->SetEnabled(true);
}

void Player::StartSuperSayan() {
  if (superSayan) superSayan->Play();
  if (_starDetector) _starDetector->SetActive(true);
}

void Player::StopSuperSayan() {
  if (superSayan) superSayan->Stop();
  if (_starDetector) _starDetector->SetActive(false);
}

void Player::ActivateMangete() {
  if (_coinDetector) _coinDetector->SetActive(true);
}

void Player::DeactivateMangete() {
  if (_coinDetector) _coinDetector->SetActive(false);
}

void Player::Grounded() {
  if (CurrentStatus != PlayerStatus::Die) SetStatus(PlayerStatus::Running);
}

// --- MobileInputController ------------------------------------------------------------------

void MobileInputController::Awake() { engine::RegisterSingleton(this); }

std::optional<InputTypeMobile> MobileInputController::GetTouchType() const {
  // Only the first touch counts, and only in the frame it begins, so holding a finger down gives
  // one tap. A second finger put down while the first is held is not seen.
  if (engine::Input::touchCount() > 0 && engine::Input::GetTouch(0).phase == engine::TouchPhase::Began)
    return InputTypeMobile::Tap;
  return InputTypeMobile::Nothing;
}

// --- GroundPlayer ---------------------------------------------------------------------------

void GroundPlayer::OnTriggerEnter(engine::Collider& other) {
  if (other.tag() != "Player") return;
  Player* p = Player::instance.get();
  if (p && p->CurrentStatus != PlayerStatus::Die) p->SetStatus(PlayerStatus::Running);
}

void GroundPlayer::OnTriggerExit(engine::Collider& other) {
  // Leaving an object tagged Ground does not change the status. Leaving another surface counts as
  // being in the air, so after running off its edge the next tap is a double jump.
  if (other.tag() != "Player" || object().tag == "Ground") return;
  Player* p = Player::instance.get();
  // Only Running is changed, so a DoubleJumping character is not set back to Jumping and given
  // another jump.
  if (p && p->CurrentStatus == PlayerStatus::Running) p->SetStatus(PlayerStatus::Jumping);
}

// --- registration ---------------------------------------------------------------------------

namespace {
// The constant exists for its initialiser, which registers the behaviours during static
// initialisation, before main runs in an ordinary build.
const bool registered = [] {
  engine::RegisterBehaviour<Player>("Player", [](auto& t) {
    // These strings are the names under which scene data sets the fields and calls the operations,
    // so renaming one means changing the scenes that use it.
    t.Field("CurrentStatus", &Player::CurrentStatus)
        .Required("RunningSpeed", &Player::RunningSpeed)
        .Required("UpForce", &Player::UpForce)
        .Required("BounceYForce", &Player::BounceYForce)
        .Required("BigBounceForce", &Player::BigBounceForce)
        .Field("CanJump", &Player::CanJump)
        .Required("deltaTime", &Player::deltaTime)
        .Field("CanScore", &Player::CanScore)
        .Field("_starDetector", &Player::_starDetector)
        .Field("_coinDetector", &Player::_coinDetector)
        .Field("anim", &Player::anim)
        .Field("rb2d", &Player::rb2d)
        .Field("boxCollider", &Player::boxCollider)
        .Field("superSayan", &Player::superSayan)
        .Operation("StartRunning", &Player::StartRunning)
        .Operation("StopPlayer", &Player::StopPlayer)
        .Operation("Jump", &Player::Jump)
        .Operation("Grounded", &Player::Grounded);
  });
  engine::RegisterBehaviour<MobileInputController>("MobileInputController", [](auto&) {});
  engine::RegisterBehaviour<GroundPlayer>("GroundPlayer", [](auto&) {});
  return true;
}();
}  // namespace

}  // namespace gameplay
