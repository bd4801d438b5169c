// How the screens answer what the floors below report (core/events.h). The subscriptions
// live as long as the program; each acts on the scene's screen part when the current scene
// has one, hidden or not, and does nothing in a scene without it.
#include "core/events.h"
#include "core/presentation.h"
#include "engine/world.h"
#include "frontend/home.h"
#include "meta/shop.h"

namespace frontend {
namespace {

template <class T>
T* InScene() {
  return engine::FindInWorld<T>();
}

// The profile panel and the shop show the account that is now signed in, or the guest.
void ShowProfileAndShop() {
  if (auto* ui = InScene<HomeUIManager>()) ui->ShowProfile();
  if (auto* shop = InScene<meta::ShopManager>()) shop->Init();
}

const core::Subscription signedIn =
    core::Subscribe<core::SignedIn>([](const core::SignedIn&) { ShowProfileAndShop(); });
const core::Subscription signedOut =
    core::Subscribe<core::SignedOut>([](const core::SignedOut&) { ShowProfileAndShop(); });
const core::Subscription accountCreated = core::Subscribe<core::AccountCreated>([](const core::AccountCreated&) {
  if (auto* ui = InScene<HomeUIManager>()) ui->ShowUsernameForm();
});
const core::Subscription challengeClaimed = core::Subscribe<core::ChallengeClaimed>([](const core::ChallengeClaimed&) {
  if (auto* ui = InScene<HomeUIManager>()) ui->ShowHome();
});
const core::Subscription purchase = core::Subscribe<core::Purchase>(
    [](const core::Purchase& p) { core::PlaySound(p.kind == core::Purchase::Kind::Leafs ? "Purchase" : "Upgrade"); });
const core::Subscription tournamentRun =
    core::Subscribe<core::TournamentRunRequested>([](const core::TournamentRunRequested&) {
      if (auto* home = InScene<HomeManager>()) home->Play();
    });
const core::Subscription registration =
    core::Subscribe<core::RegistrationRequested>([](const core::RegistrationRequested&) {
      if (auto* ui = InScene<HomeUIManager>()) ui->SkipToRegister();
    });

}  // namespace
}  // namespace frontend
