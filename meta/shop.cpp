/*
 * Sells leaf packs and power-up levels for hearts, and draws the balances, levels and prices that
 * follow. Hearts, leaves and levels live in the GeneralManager's record; the shop itself keeps
 * just the outcome of the last purchase attempt and the time its notice has left. A press goes
 * from PurchaseButtonClick through the matching ShopManager method to BuyLeafes or Upgrade, which
 * check the price, change the record, publish a Purchase, redraw and set the outcome. The control
 * then reads that outcome for its mark, and saves. The two Update methods count down the notice
 * and the mark.
 */
#include "meta/shop.h"

#include <algorithm>
#include <stdexcept>

#include "core/coordinator.h"
#include "core/events.h"
#include "core/presentation.h"
#include "engine/engine.h"
#include "engine/scene.h"
#include "gameplay/pickups.h"

namespace meta {
namespace {

// Throws instead of returning null, so the shop's methods can use the record without a check of
// their own. PurchaseButton::Update tests the instance itself, because there a missing manager
// just skips the update.
core::GeneralManager& Coordinator() {
  auto* manager = core::GeneralManager::instance.get();
  if (!manager) throw std::logic_error("the shop has no GeneralManager to keep the records");
  return *manager;
}

// Looks at direct children and gives the first of the kind, or null when the block has none, so
// SetBlock tests the result.
engine::Widget* ChildWidget(engine::Object& block, engine::WidgetKind kind) {
  for (const auto& child : block.children())
    if (child->widget() && child->widget()->kind == kind) return child->widget();
  return nullptr;
}

// The lambda runs once, during static initialisation, so both behaviours are registered without a
// call from elsewhere; the bool just gives it something to initialise.
const bool registered = [] {
  engine::RegisterBehaviour<ShopManager>("ShopManager", [](auto& t) {
    t.Field("currentHearts", &ShopManager::currentHearts)
        .Field("StarLevel", &ShopManager::StarLevel)
        .Field("MagnetLevel", &ShopManager::MagnetLevel)
        .Field("ShieldLevel", &ShopManager::ShieldLevel)
        .Field("MultiplierLevel", &ShopManager::MultiplierLevel)
        .Field("StarPrice", &ShopManager::StarPrice)
        .Field("MagnetPrice", &ShopManager::MagnetPrice)
        .Field("ShieldPrice", &ShopManager::ShieldPrice)
        .Field("MultiplierPrice", &ShopManager::MultiplierPrice)
        .Field("StarPriceHeart", &ShopManager::StarPriceHeart)
        .Field("MagnetPriceHeart", &ShopManager::MagnetPriceHeart)
        .Field("ShieldPriceHeart", &ShopManager::ShieldPriceHeart)
        .Field("MultiplierPriceHeart", &ShopManager::MultiplierPriceHeart)
        .Field("StarLevels", &ShopManager::StarLevels)
        .Field("MagnetLevels", &ShopManager::MagnetLevels)
        .Field("ShieldLevels", &ShopManager::ShieldLevels)
        .Field("MultiplierLevels", &ShopManager::MultiplierLevels)
        .Field("lockedLevel", &ShopManager::lockedLevel)
        .Field("unLockedLevel", &ShopManager::unLockedLevel)
        .Field("currentLeafes", &ShopManager::currentLeafes)
        .Field("Notice", &ShopManager::Notice)
        .Field("NoticeText", &ShopManager::NoticeText)
        .Field("NoticeSeconds", &ShopManager::NoticeSeconds)
        .Operation("Init", &ShopManager::Init)
        .Operation("BuyLeafesS", &ShopManager::BuyLeafesS)
        .Operation("BuyLeafesM", &ShopManager::BuyLeafesM)
        .Operation("BuyLeafesL", &ShopManager::BuyLeafesL)
        .Operation("UpgradeStar", &ShopManager::UpgradeStar)
        .Operation("UpgradeShield", &ShopManager::UpgradeShield)
        .Operation("UpgradeMagnet", &ShopManager::UpgradeMagnet)
        .Operation("UpgradeMultiplier", &ShopManager::UpgradeMultiplier);
  });
  engine::RegisterBehaviour<PurchaseButton>("PurchaseButton", [](auto& t) {
    t.Field("purchaseType", &PurchaseButton::purchaseType)
        .Field("OutOfReach", &PurchaseButton::OutOfReach)
        .Field("BoughtMark", &PurchaseButton::BoughtMark)
        .Field("MarkSeconds", &PurchaseButton::MarkSeconds)
        .Operation("PurchaseButtonClick", &PurchaseButton::PurchaseButtonClick);
  });
  return true;
}();

}  // namespace

void ShopManager::Awake() { engine::RegisterSingleton(this); }

// Keeps the level usable as an array index: -1 cast to size_t would be a huge number. There is no
// upper limit here (7 stays 7), so code that indexes a price table must first compare the level
// with kLastBuyableLevel.
int ShopManager::EffectiveLevel(int stored) { return std::max(stored, 0); }

// --- drawing ---

void ShopManager::Init() {
  RefreshHeart();
  RefreshLeafes();
  SetStar();
  SetMagnet();
  SetShield();
  SetMultiplier();
}

void ShopManager::RefreshHeart() {
  if (currentHearts) currentHearts->text = std::to_string(Coordinator().data.Hearts);
}

void ShopManager::RefreshLeafes() {
  if (currentLeafes) currentLeafes->text = std::to_string(Coordinator().data.Leafs);
}

void ShopManager::SetStar() {
  SetRow(Coordinator().data.StarLevel, StarPrices, gameplay::Helper::GetStarLifetimes(), StarLevel, StarPrice,
         StarPriceHeart, StarLevels);
}

void ShopManager::SetMagnet() {
  SetRow(Coordinator().data.MagnetLevel, MagnetPrices, gameplay::Helper::GetMagnetLifetimes(), MagnetLevel, MagnetPrice,
         MagnetPriceHeart, MagnetLevels);
}

void ShopManager::SetShield() {
  SetRow(Coordinator().data.ShieldLevel, ShieldPrices, gameplay::Helper::GetShieldLifetimes(), ShieldLevel, ShieldPrice,
         ShieldPriceHeart, ShieldLevels);
}

void ShopManager::SetMultiplier() {
  SetRow(Coordinator().data.MultiplierLevel, MultiplierPrices, gameplay::Helper::GetMultiplierLifetimes(),
         MultiplierLevel, MultiplierPrice, MultiplierPriceHeart, MultiplierLevels);
}

// Takes the level as stored and applies EffectiveLevel itself, so the four callers pass the
// record's field raw.
void ShopManager::SetRow(int stored, const std::array<int, 6>& prices, const std::vector<int>& lifetimes,
                         const engine::Ref<engine::Widget>& levelText, const engine::Ref<engine::Widget>& priceText,
                         const engine::Ref<engine::Object>& priceHeart,
                         const std::vector<engine::Ref<engine::Object>>& blocks) {
  int level = EffectiveLevel(stored);
  if (levelText) levelText->text = core::Format("{0} {1}", core::Text(core::TextKey::Level), level);
  // Must be known before the lookup below, since the price tables end at index 5. Star at level 2
  // shows StarPrices[2], 4800; at level 6 it shows the completed text and the heart beside the
  // price is hidden.
  bool maxed = level > kLastBuyableLevel;
  if (priceText)
    priceText->text = maxed ? core::Text(core::TextKey::Completed) : std::to_string(prices[static_cast<size_t>(level)]);
  if (priceHeart) priceHeart->SetActive(!maxed);
  SetBlock(level, blocks, lifetimes);
}

void ShopManager::SetBlock(int level, const std::vector<engine::Ref<engine::Object>>& block,
                           const std::vector<int>& values) {
  for (size_t i = 0; i < block.size(); ++i) {
    engine::Object* o = block[i].get();
    if (!o) continue;
    // Levels count from 1, the vector from 0. At level 3 the first three blocks get the unlocked
    // picture and later ones the locked one, and the third alone has a text, made from values[2].
    // At level 0 every block is locked and without text.
    int n = static_cast<int>(i) + 1;
    engine::Widget* text = ChildWidget(*o, engine::WidgetKind::Text);
    engine::Widget* image = ChildWidget(*o, engine::WidgetKind::Image);
    // The size test covers a lifetime list shorter than the row: the current block then stays
    // without text, and nothing is read past the end.
    bool current = n == level && i < values.size();
    if (text) text->text = current ? core::Format("{0}s", values[i]) : std::string();
    if (image) image->picture = n > level ? lockedLevel : unLockedLevel;
  }
}

// --- buying ---

void ShopManager::BuyLeafes(int price, int leaves) {
  core::GeneralManager& manager = Coordinator();
  // The comparison is strict, so exactly the price is enough: 250 hearts buy the small pack, 249
  // do not.
  if (manager.data.Hearts < price) return TooFewHearts(price);
  manager.RemoveHearts(price);
  manager.AddLeafes(leaves);
  // Published after both balances have changed. The event carries the price in hearts, not the
  // leaves received.
  core::Publish(core::Purchase{core::Purchase::Kind::Leafs, price});
  // Hearts and leaves have both moved, so everything is redrawn; Upgrade redraws just its own row
  // and the hearts.
  Init();
  lastOutcome_ = Outcome::Bought;
  ShowNotice(core::Text(core::TextKey::Bought));
}

void ShopManager::TooFewHearts(int price) {
  lastOutcome_ = Outcome::TooFewHearts;
  // Both callers get here with fewer hearts than the price, so the difference is above 0: a price
  // of 1900 with 1500 hearts reports 400.
  ShowNotice(core::Format(core::Text(core::TextKey::HeartsMissing), price - Coordinator().data.Hearts));
}

void ShopManager::ShowNotice(const std::string& text) {
  if (NoticeText) NoticeText->text = text;
  if (Notice) Notice->SetActive(true);
  // Each notice starts the full time again, so a second press replaces the text and does not
  // inherit the time the first had left.
  noticeLeft_ = NoticeSeconds;
}

void ShopManager::Update() {
  // Zero or less means no notice is counting down. The hiding below therefore happens in the one
  // step that crosses zero.
  if (noticeLeft_ <= 0) return;
  noticeLeft_ -= engine::CurrentWorld().deltaTime();
  if (noticeLeft_ <= 0 && Notice) Notice->SetActive(false);
}

void ShopManager::BuyLeafesS() { BuyLeafes(LeafesSPrice, LeafesSValue); }
void ShopManager::BuyLeafesM() { BuyLeafes(LeafesMPrice, LeafesMValue); }
void ShopManager::BuyLeafesL() { BuyLeafes(LeafesLPrice, LeafesLValue); }

// The purchase shared by the four upgrade methods. The level field, prices, upgrade and redraw
// must belong to the same power-up: the compiler accepts a mixed set, which would price by one
// level and raise another.
void ShopManager::Upgrade(int core::GeneralData::*levelField, const std::array<int, 6>& prices,
                          void (core::GeneralManager::*upgrade)(int), void (ShopManager::*redraw)()) {
  core::GeneralManager& manager = Coordinator();
  int level = EffectiveLevel(manager.data.*levelField);
  if (level > kLastBuyableLevel) {
    lastOutcome_ = Outcome::Maxed;
    return;
  }
  // The level owned is the index of the next one's price: at Magnet level 1 this is
  // MagnetPrices[1], 1500. At level 0 it is 0, which passes the hearts test even with an empty
  // balance.
  int price = prices[static_cast<size_t>(level)];
  if (manager.data.Hearts < price) return TooFewHearts(price);
  (manager.*upgrade)(price);
  core::Publish(core::Purchase{core::Purchase::Kind::Upgrade, price});
  (this->*redraw)();
  RefreshHeart();
  lastOutcome_ = Outcome::Bought;
  ShowNotice(core::Text(core::TextKey::Bought));
}

std::optional<int> ShopManager::PriceOf(PurchaseType type) const {
  const core::GeneralData& data = Coordinator().data;
  // Uses the same tables and limit as Upgrade, so the price a control compares with is the one
  // charged. An empty result means maxed and must stay distinct from the price 0 of level 0.
  auto next = [](int stored, const std::array<int, 6>& prices) -> std::optional<int> {
    int level = EffectiveLevel(stored);
    if (level > kLastBuyableLevel) return std::nullopt;
    return prices[static_cast<size_t>(level)];
  };
  switch (type) {
    case PurchaseType::LeafesS: return LeafesSPrice;
    case PurchaseType::LeafesM: return LeafesMPrice;
    case PurchaseType::LeafesL: return LeafesLPrice;
    case PurchaseType::Star: return next(data.StarLevel, StarPrices);
    case PurchaseType::Shield: return next(data.ShieldLevel, ShieldPrices);
    case PurchaseType::Magnet: return next(data.MagnetLevel, MagnetPrices);
    case PurchaseType::Multiplier: return next(data.MultiplierLevel, MultiplierPrices);
  }
  // Reached when type holds a number outside the enum, which a value set in the scene can do.
  return std::nullopt;
}

void ShopManager::UpgradeStar() {
  Upgrade(&core::GeneralData::StarLevel, StarPrices, &core::GeneralManager::UpgradeStar, &ShopManager::SetStar);
}
void ShopManager::UpgradeShield() {
  Upgrade(&core::GeneralData::ShieldLevel, ShieldPrices, &core::GeneralManager::UpgradeShield, &ShopManager::SetShield);
}
void ShopManager::UpgradeMagnet() {
  Upgrade(&core::GeneralData::MagnetLevel, MagnetPrices, &core::GeneralManager::UpgradeMagnet, &ShopManager::SetMagnet);
}
void ShopManager::UpgradeMultiplier() {
  Upgrade(&core::GeneralData::MultiplierLevel, MultiplierPrices, &core::GeneralManager::UpgradeMultiplier,
          &ShopManager::SetMultiplier);
}

// --- PurchaseButton ---

void PurchaseButton::PurchaseButtonClick() {
  if (ShopManager* shop = ShopManager::instance.get()) {
    // Without this, a purchaseType that matches no case would leave the outcome of an earlier
    // press, and a Bought there would put the mark on this control.
    shop->lastOutcome_ = ShopManager::Outcome::None;
    switch (purchaseType) {
      case PurchaseType::LeafesS: shop->BuyLeafesS(); break;
      case PurchaseType::LeafesM: shop->BuyLeafesM(); break;
      case PurchaseType::LeafesL: shop->BuyLeafesL(); break;
      case PurchaseType::Star: shop->UpgradeStar(); break;
      case PurchaseType::Shield: shop->UpgradeShield(); break;
      case PurchaseType::Magnet: shop->UpgradeMagnet(); break;
      case PurchaseType::Multiplier: shop->UpgradeMultiplier(); break;
    }
    if (shop->LastOutcome() == ShopManager::Outcome::Bought) {
      markLeft_ = MarkSeconds;
      if (BoughtMark) BoughtMark->SetActive(true);
    }
  }
  core::GeneralManager& manager = Coordinator();
  manager.SaveAllData();
  manager.SyncData(true);
}

void PurchaseButton::Update() {
  ShopManager* shop = ShopManager::instance.get();
  core::GeneralManager* manager = core::GeneralManager::instance.get();
  // Without a shop or manager the control stays as it is, and the mark's countdown waits too.
  if (!shop || !manager) return;
  std::optional<int> price = shop->PriceOf(purchaseType);
  // Worked out anew at each update, so hearts spent at another control are noticed here without a
  // message. A maxed power-up has no price, so the part is hidden.
  if (OutOfReach) OutOfReach->SetActive(price && manager->data.Hearts < *price);
  if (markLeft_ <= 0) return;
  markLeft_ -= engine::CurrentWorld().deltaTime();
  if (markLeft_ <= 0 && BoughtMark) BoughtMark->SetActive(false);
}

}  // namespace meta
