#include "app/replay_window.h"

#include <memory>
#include <string>

#include "desktop/input.h"
#include "engine/object.h"
#include "engine/widgets.h"
#include "frontend/texts.h"

namespace app {
namespace {

// At the top, between the run's score and hearts and where its pause control was, clear of
// every panel the run shows (the revival offer's and the results' titles).
constexpr engine::Rect kBannerRect{470, 14, 340, 60};
constexpr engine::Rect kSkipRect{1064, 632, 196, 68};
constexpr engine::Rect kClosingRect{390, 210, 500, 240};
constexpr engine::Rect kScreen{0, 0, 1280, 720};
constexpr engine::Color kPanelColor{29, 69, 38, 230};
constexpr engine::Color kCardColor{29, 69, 38, 255};
constexpr engine::Color kBackdropColor{8, 12, 10, 215};
constexpr engine::Color kControlColor{244, 233, 200, 255};
constexpr engine::Color kControlTextColor{29, 69, 38, 255};
constexpr engine::Color kWhite{255, 255, 255, 255};
// The run's controls that offer nothing in a replay.
constexpr const char* kRunControls[] = {"Canvas/GamePanel/PauseBtnPanel", "Canvas/PausePanel/ResumeButton",
                                        "Canvas/PausePanel/ReplayButton", "Canvas/PausePanel/QuitButton"};
// Far outside the screen.
constexpr float kOutOfSight = -100000;
// The panels of the recorded run's end, which the closing card replaces.
constexpr const char* kEndPanels[] = {"Canvas/RevivePanel", "Canvas/GameOverPanel", "Canvas/InvalidRunPanel",
                                      "Canvas/PausePanel"};

std::unique_ptr<engine::Object> WidgetObject(const std::string& name, engine::WidgetKind kind, engine::Rect rect) {
  auto o = std::make_unique<engine::Object>(name);
  engine::Widget& w = o->AddWidget();
  w.kind = kind;
  w.rect = rect;
  return o;
}

std::unique_ptr<engine::Object> WidgetObject(const std::string& name, engine::WidgetKind kind, engine::Rect rect,
                                             engine::Color color) {
  auto o = WidgetObject(name, kind, rect);
  o->widget()->color = color;
  return o;
}

std::unique_ptr<engine::Object> Line(const std::string& text, engine::Rect rect, float size) {
  auto o = WidgetObject("Text", engine::WidgetKind::Text, rect);
  o->widget()->text = text;
  o->widget()->fontSize = size;
  o->widget()->textColor = kWhite;
  return o;
}

}  // namespace

void ReplayScreen::Show(engine::World& world) {
  auto banner = WidgetObject("ReplayBanner", engine::WidgetKind::Panel, kBannerRect, kPanelColor);
  banner->AddChild(Line(frontend::Texts::ReplayOfBestRun(), {10, 0, kBannerRect.w - 20, kBannerRect.h}, 22));
  world.Adopt(std::move(banner));
  auto skip =
      WidgetObject(desktop::DesktopInput::kLeaveReplayControl, engine::WidgetKind::Button, kSkipRect, kControlColor);
  skip->widget()->text = frontend::Texts::Skip();
  skip->widget()->fontSize = 28;
  skip->widget()->textColor = kControlTextColor;
  world.Adopt(std::move(skip));
}

void ReplayScreen::HideRunControls(engine::World& world) {
  for (const char* path : kRunControls)
    if (engine::Object* o = world.Find(path); o && o->widget()) o->widget()->rect.x = kOutOfSight;
}

void ReplayScreen::HideEndPanels(engine::World& world) {
  for (const char* path : kEndPanels)
    if (engine::Object* o = world.Find(path)) o->SetActive(false);
}

bool ReplayScreen::Step(engine::World& world, gameplay::Playback& playback) {
  HideRunControls(world);
  if (!closing_) {
    if (playback.Step()) return true;
    ShowClosing(world, playback.End());
  }
  // The run stands still beneath the card; frames go on so the window keeps drawing, and the
  // run's end may still open its results in them: they stay hidden.
  world.Frame(1.0 / 60);
  HideEndPanels(world);
  closingLeft_ -= world.unscaledDeltaTime();
  return closingLeft_ > 0;
}

void ReplayScreen::ShowClosing(engine::World& world, const gameplay::PlaybackEnd& end) {
  closing_ = true;
  world.SetTimeScale(0);
  HideEndPanels(world);
  if (engine::Object* banner = world.Find("ReplayBanner")) banner->SetActive(false);
  // Over everything, on a backdrop that dims whatever the recorded run showed at its end.
  auto root = WidgetObject("ReplayClosing", engine::WidgetKind::Panel, kScreen, kBackdropColor);
  auto card = WidgetObject("Card", engine::WidgetKind::Panel, kClosingRect, kCardColor);
  card->AddChild(Line(frontend::Format(frontend::Texts::ReplayOver(), end.Score),
                      {20, 20, kClosingRect.w - 40, kClosingRect.h - 40}, 40));
  root->AddChild(std::move(card));
  world.Adopt(std::move(root));
}

}  // namespace app
