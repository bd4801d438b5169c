// The shop panel of the home screen: hearts buy power-up upgrades (levels 1 to 6, each
// level a longer lifetime in a run) and packs of leaves.
//
// Prices are fixed here, not in the scene. A purchase without enough hearts silently does
// nothing; every press of a buy control still saves and asks for an upload of the progress.
// A stored level above 5 is the maximum; a stored level below 0 counts as 0 (its next level
// is free, as level 0's is).
//
// What the player sees of it: a buy control whose price is out of reach shows so (its
// OutOfReach part), a press on it says how many hearts are missing, and a purchase shows a
// short mark on its control and a line under the packs, with its sound.
//
// Main thread only, in answer to taps.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/coordinator.h"
#include "core/records.h"
#include "engine/object.h"
#include "engine/ref.h"
#include "engine/widgets.h"

namespace meta {

enum class PurchaseType : int {
  LeafesS = 0,
  LeafesM = 1,
  LeafesL = 2,
  Star = 3,
  Shield = 4,
  Magnet = 5,
  Multiplier = 6
};

class PurchaseButton;

class ShopManager : public engine::Behaviour {
 public:
  inline static engine::Ref<ShopManager> instance;

  // --- prices: hearts per leaf pack, leaves received ---
  static constexpr int LeafesSPrice = 250, LeafesSValue = 100;
  static constexpr int LeafesMPrice = 650, LeafesMValue = 500;
  static constexpr int LeafesLPrice = 950, LeafesLValue = 1000;
  // The price of going from a level (the index) to the next. Entry 0 is never charged.
  static constexpr std::array<int, 6> StarPrices = {0, 1900, 4800, 8000, 13000, 20000};
  static constexpr std::array<int, 6> MagnetPrices = {0, 1500, 4600, 7500, 12000, 18000};
  static constexpr std::array<int, 6> ShieldPrices = {0, 1300, 4000, 6500, 10000, 14500};
  static constexpr std::array<int, 6> MultiplierPrices = {0, 2000, 5000, 8500, 13500, 21500};
  // Levels above this can buy nothing more.
  static constexpr int kLastBuyableLevel = 5;

  // --- scene references ---
  engine::Ref<engine::Widget> currentHearts;
  engine::Ref<engine::Widget> StarLevel, MagnetLevel, ShieldLevel, MultiplierLevel;
  engine::Ref<engine::Widget> StarPrice, MagnetPrice, ShieldPrice, MultiplierPrice;
  engine::Ref<engine::Object> StarPriceHeart, MagnetPriceHeart, ShieldPriceHeart, MultiplierPriceHeart;
  // Six blocks per row, level 1 first; each has a text and an image among its children.
  std::vector<engine::Ref<engine::Object>> StarLevels, MagnetLevels, ShieldLevels, MultiplierLevels;
  // The block pictures for a level not reached and one reached.
  std::string lockedLevel, unLockedLevel;
  // The leaf balance beside the hearts (optional).
  engine::Ref<engine::Widget> currentLeafes;
  // The line that answers a press (a purchase, or the hearts missing for one), and its text;
  // shown for NoticeSeconds of game time (optional).
  engine::Ref<engine::Object> Notice;
  engine::Ref<engine::Widget> NoticeText;
  float NoticeSeconds = 2.5f;

  // What the last press of a buy came to.
  enum class Outcome { None, Bought, TooFewHearts, Maxed };
  Outcome LastOutcome() const { return lastOutcome_; }
  // The hearts the purchase of `type` costs now; none when there is nothing left to buy.
  std::optional<int> PriceOf(PurchaseType type) const;

  // Redraws the two balances and the four rows.
  void Init();
  void RefreshHeart();
  void RefreshLeafes();
  void SetStar();
  void SetMagnet();
  void SetShield();
  void SetMultiplier();
  // Draws one row's six blocks for `level`; `values` are the power-up's lifetimes by level.
  void SetBlock(int level, const std::vector<engine::Ref<engine::Object>>& block, const std::vector<int>& values);

  void BuyLeafesS();
  void BuyLeafesM();
  void BuyLeafesL();
  void UpgradeStar();
  void UpgradeShield();
  void UpgradeMagnet();
  void UpgradeMultiplier();

  // The level the shop works with for a stored level: below 0 counts as 0.
  static int EffectiveLevel(int stored);

  void Awake() override;
  // Hides the notice once its time is up.
  void Update() override;

 private:
  void BuyLeafes(int price, int leaves);
  void TooFewHearts(int price);
  void ShowNotice(const std::string& text);
  friend class PurchaseButton;  // clears the outcome before each press
  Outcome lastOutcome_ = Outcome::None;
  float noticeLeft_ = 0;
  void Upgrade(int core::GeneralData::*levelField, const std::array<int, 6>& prices,
               void (core::GeneralManager::*upgrade)(int), void (ShopManager::*redraw)());
  void SetRow(int level, const std::array<int, 6>& prices, const std::vector<int>& lifetimes,
              const engine::Ref<engine::Widget>& levelText, const engine::Ref<engine::Widget>& priceText,
              const engine::Ref<engine::Object>& priceHeart, const std::vector<engine::Ref<engine::Object>>& blocks);
};

// One buy control. Registered as "PurchaseButton" with the operation "PurchaseButtonClick".
class PurchaseButton : public engine::Behaviour {
 public:
  PurchaseType purchaseType = PurchaseType::LeafesS;  // set in the scene, as its number
  // Parts of the control (optional): shown while its price is more than the hearts, and
  // for MarkSeconds of game time after a purchase.
  engine::Ref<engine::Object> OutOfReach;
  engine::Ref<engine::Object> BoughtMark;
  float MarkSeconds = 1.2f;

  // Buys what purchaseType names (if the hearts allow), then saves and asks for an upload.
  void PurchaseButtonClick();

  // Follows the heart balance, and ends the purchase mark.
  void Update() override;

 private:
  float markLeft_ = 0;
};

}  // namespace meta
