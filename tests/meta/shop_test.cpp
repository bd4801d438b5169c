// The shop panel on the home screen: prices, the six level blocks of each row, upgrades and
// leaf packs, and that every press of a buy control saves and asks for an upload.
#include "meta/shop.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/coordinator.h"
#include "core/services.h"
#include "frontend/home.h"
#include "tests/frontend/home_fixture.h"

namespace {

using home_tests::HomeFixture;
using home_tests::kShop;

// Stands in for the upload service and keeps a copy of each general data record, so the list's
// size is the number of uploads and its last element is what was sent last. Usernames are ignored.
struct RecordingUploads : core::BackendUploads {
  std::vector<core::GeneralData> generalData;
  void InsertGeneralData(const core::GeneralData& data) override { generalData.push_back(data); }
  void InsertUsername(const std::string&, const std::string&) override {}
};

// Ties a row's name in the scene to the level field behind it. The member pointer lets one test
// body read and write whichever level a case names, as in gm.data.*row->level.
struct Row {
  const char* name;
  int core::GeneralData::*level;
};
const std::vector<Row> kRows = {{"Star", &core::GeneralData::StarLevel},
                                {"Magnet", &core::GeneralData::MagnetLevel},
                                {"Shield", &core::GeneralData::ShieldLevel},
                                {"Multiplier", &core::GeneralData::MultiplierLevel}};

class Shop : public HomeFixture {
 protected:
  // Starts the home screen with a returning player and opens the shop through its button. `levels`
  // runs after the hearts are set, so it may change any field; an empty function is skipped
  // because calling it would throw. A failed ASSERT ends this helper alone, and the calling test
  // goes on.
  void Open(int hearts, const std::function<void(core::GeneralData&)>& levels = {}) {
    core::GeneralData player = ReturningPlayer();
    player.Hearts = hearts;
    if (levels) levels(player);
    StartHome(player);
    ASSERT_TRUE(tw_.Press("Canvas/Home/ShopButton"));
    ASSERT_TRUE(tw_.Active(kShop));
  }
  static std::string RowPath(const std::string& row) { return kShop + "/Upgrades/" + row + "Row"; }
  std::string Price(const std::string& row) { return tw_.Text(RowPath(row) + "/Buy/Price"); }
  bool PriceHeart(const std::string& row) { return tw_.Active(RowPath(row) + "/Buy/PriceHeart"); }
  std::string Level(const std::string& row) { return tw_.Text(RowPath(row) + "/Level"); }
  // The six blocks of a row as texts, with "#" for an unlocked block's picture: "# #8s   "...
  std::vector<std::string> Blocks(const std::string& row) {
    std::vector<std::string> out;
    for (int n = 1; n <= 6; ++n) {
      std::string block = RowPath(row) + "/Blocks/Block" + std::to_string(n);
      std::string picture = tw_.Find(block + "/Image")->widget()->picture;
      // A block without a picture is unlocked and "lock" is a locked one; another picture gives
      // "?", which makes the comparison fail. The text follows directly, so an unlocked block with
      // the text 2s reads "#2s".
      out.push_back((picture.empty() ? "#" : picture == "lock" ? "-" : "?") + tw_.Text(block + "/Text"));
    }
    return out;
  }
  // The result says whether the control took the press, not whether anything was bought: tests of
  // refused purchases expect true here as well.
  bool Buy(const std::string& row) { return tw_.Press(RowPath(row) + "/Buy"); }
  bool BuyLeafes(const std::string& pack) { return tw_.Press(kShop + "/Leafes/" + pack); }
  std::string Hearts() { return tw_.Text(kShop + "/Hearts/currentHearts"); }
};

TEST_F(Shop, ANewPlayerSeesTheFirstPricesAndOneUnlockedBlockPerRow) {
  Open(0);
  const std::vector<std::pair<std::string, std::string>> prices = {
      {"Star", "1900"}, {"Magnet", "1500"}, {"Shield", "1300"}, {"Multiplier", "2000"}};
  for (const auto& [row, price] : prices) {
    SCOPED_TRACE(row);
    EXPECT_EQ(Price(row), price);
    EXPECT_TRUE(PriceHeart(row));
    EXPECT_EQ(Level(row), "Level 1");
  }
  EXPECT_EQ(Blocks("Star"), (std::vector<std::string>{"#2s", "-", "-", "-", "-", "-"}));
  EXPECT_EQ(Blocks("Multiplier"), (std::vector<std::string>{"#3s", "-", "-", "-", "-", "-"}));
  EXPECT_EQ(Hearts(), "0");
}

struct LevelCase {
  const char* name;
  const char* row;
  int stored;
  std::string level, price;
  bool heart;
  std::vector<std::string> blocks;
};

TEST_F(Shop, EachRowShowsItsLevelPriceAndBlocks) {
  // The duration stands on the block of the current level alone. A stored 9 matches no block,
  // which leaves six unlocked blocks without text, and -4 is drawn as level 0, whose price of 0
  // still shows the heart.
  const std::vector<LevelCase> cases = {
      {"magnet at 3", "Magnet", 3, "Level 3", "7500", true, {"#", "#", "#8s", "-", "-", "-"}},
      {"shield at 4", "Shield", 4, "Level 4", "10000", true, {"#", "#", "#", "#10s", "-", "-"}},
      {"star at 5", "Star", 5, "Level 5", "20000", true, {"#", "#", "#", "#", "#7s", "-"}},
      {"multiplier at 6", "Multiplier", 6, "Level 6", "Completed", false, {"#", "#", "#", "#", "#", "#13s"}},
      {"star at 0", "Star", 0, "Level 0", "0", true, {"-", "-", "-", "-", "-", "-"}},
      {"stored above 6", "Shield", 9, "Level 9", "Completed", false, {"#", "#", "#", "#", "#", "#"}},
      {"stored below 0", "Magnet", -4, "Level 0", "0", true, {"-", "-", "-", "-", "-", "-"}},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.name);
    core::GeneralManager* gm = core::GeneralManager::instance.get();
    // The first case opens the home screen; later ones find its coordinator still there and just
    // redraw with ShowShop.
    if (!gm) {
      Open(0);
      gm = &Coordinator();
    }
    for (const Row& r : kRows)
      if (r.name == std::string(c.row)) gm->data.*r.level = c.stored;
    frontend::HomeUIManager::instance->ShowShop();
    EXPECT_EQ(Level(c.row), c.level);
    EXPECT_EQ(Price(c.row), c.price);
    EXPECT_EQ(PriceHeart(c.row), c.heart);
    EXPECT_EQ(Blocks(c.row), c.blocks);
  }
}

struct UpgradeCase {
  const char* name;
  const char* row;
  int stored, hearts;
  int levelAfter, heartsAfter;
};

TEST_F(Shop, AnUpgradeTakesThePriceAndRaisesTheLevelOnlyWhenTheHeartsSuffice) {
  // The Star's step from 5 costs 20000, so 25000 leaves 5000. The step from level 0 costs 0, but a
  // balance of -10 is below even that and gets nothing. A stored 12 has to stay 12 and is not cut
  // down to 6.
  const std::vector<UpgradeCase> cases = {
      {"star 1 to 2", "Star", 1, 1900, 2, 0},
      {"one heart short", "Star", 1, 1899, 1, 1899},
      {"star 5 to 6", "Star", 5, 25000, 6, 5000},
      {"at 6 nothing more", "Star", 6, 99999, 6, 99999},
      {"stored above 6", "Magnet", 12, 99999, 12, 99999},
      {"level 0 to 1 is free", "Shield", 0, 0, 1, 0},
      {"below 0 counts as 0", "Multiplier", -3, 0, 1, 0},
      {"a negative balance buys nothing", "Shield", 1, -10, 1, -10},
      {"a negative balance buys no free level either", "Shield", 0, -10, 0, -10},
  };
  Open(0);
  core::GeneralManager& gm = Coordinator();
  for (const UpgradeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Row* row = nullptr;
    for (const Row& r : kRows)
      if (r.name == std::string(c.row)) row = &r;
    gm.data.*row->level = c.stored;
    gm.data.Hearts = c.hearts;
    // Saved before the press so that the record starts from this case's values and not from the
    // previous case's result. ShowShop then redraws, since the fields were changed without the
    // panel's knowledge.
    gm.UpdateCacheAndSave();
    frontend::HomeUIManager::instance->ShowShop();
    // Play counts add up over the cases, so the count before the press is the base: one more after
    // an upgrade, the same after a refusal.
    int upgrades = tw_.audio().Plays("sfx/upgrade");
    ASSERT_TRUE(Buy(c.row));
    EXPECT_EQ(gm.data.*row->level, c.levelAfter);
    EXPECT_EQ(gm.data.Hearts, c.heartsAfter);
    EXPECT_EQ(SavedData().*row->level, c.levelAfter);
    EXPECT_EQ(tw_.audio().Plays("sfx/upgrade"), upgrades + (c.levelAfter != c.stored ? 1 : 0));
    EXPECT_EQ(Hearts(), std::to_string(c.heartsAfter));
  }
  // After the last level the row shows the maximum.
  gm.data.StarLevel = 5;
  gm.data.Hearts = 20000;
  gm.UpdateCacheAndSave();
  frontend::HomeUIManager::instance->ShowShop();
  // There is no ShowShop between this press and the checks, so the press itself has to redraw the
  // row.
  ASSERT_TRUE(Buy("Star"));
  EXPECT_EQ(Level("Star"), "Level 6");
  EXPECT_EQ(Price("Star"), "Completed");
  EXPECT_FALSE(PriceHeart("Star"));
}

struct PackCase {
  const char* pack;
  int hearts;
  int heartsAfter, leavesAfter;
};

TEST_F(Shop, LeafPacksCostTheirPriceAndAreRefusedBelowIt) {
  // S is bought at 250 and refused at 249, L is bought at 950 and refused at 949. M costs 650, so
  // 1000 hearts leave 350.
  const std::vector<PackCase> cases = {
      {"LeafesS", 250, 0, 100}, {"LeafesS", 249, 249, 0},  {"LeafesM", 650, 0, 500}, {"LeafesM", 1000, 350, 500},
      {"LeafesL", 949, 949, 0}, {"LeafesL", 950, 0, 1000}, {"LeafesS", -5, -5, 0},
  };
  Open(0);
  core::GeneralManager& gm = Coordinator();
  for (const PackCase& c : cases) {
    SCOPED_TRACE(std::string(c.pack) + " with " + std::to_string(c.hearts));
    gm.data.Hearts = c.hearts;
    // Starting from no leaves makes the balance after the press equal to the pack's size, and lets
    // a balance above 0 mean that the purchase went through.
    gm.data.Leafs = 0;
    gm.UpdateCacheAndSave();
    frontend::HomeUIManager::instance->ShowShop();
    int purchases = tw_.audio().Plays("sfx/purchase");
    ASSERT_TRUE(BuyLeafes(c.pack));
    EXPECT_EQ(gm.data.Hearts, c.heartsAfter);
    EXPECT_EQ(gm.data.Leafs, c.leavesAfter);
    EXPECT_EQ(SavedData().Leafs, c.leavesAfter);
    EXPECT_EQ(tw_.audio().Plays("sfx/purchase"), purchases + (c.leavesAfter > 0 ? 1 : 0));
    EXPECT_EQ(Hearts(), std::to_string(c.heartsAfter));
  }
}

TEST_F(Shop, APurchaseWithoutEnoughHeartsStillSavesAndAsksForAnUpload) {
  auto uploads = std::make_shared<RecordingUploads>();
  core::Services::SetUploads(uploads);
  Open(10);
  core::GeneralManager& gm = Coordinator();
  gm.IsOnline = true;
  gm.data.GamesPlayed = 7;  // a change not yet saved
  for (const char* control : {"Upgrades/StarRow/Buy", "Leafes/LeafesL"}) {
    SCOPED_TRACE(control);
    // Counted anew for each press, because the start of the game or the press before may already
    // have uploaded.
    size_t before = uploads->generalData.size();
    ASSERT_TRUE(tw_.Press(kShop + "/" + control));
    EXPECT_EQ(gm.data.Hearts, 10);
    // GamesPlayed has nothing to do with the shop, so finding 7 in the record shows that a refused
    // press saves the other data too.
    EXPECT_EQ(SavedData().GamesPlayed, 7);
    ASSERT_EQ(uploads->generalData.size(), before + 1) << "a forced upload";
    EXPECT_EQ(uploads->generalData.back().Hearts, 10);
  }
}

// What the player sees of a purchase: controls out of reach show so and a press on one says
// how many hearts it needs; a purchase marks its control and says so for a moment; the leaf
// balance stands beside the hearts.
TEST_F(Shop, ControlsOutOfReachShowSoAndEveryPressIsAnswered) {
  // 1400 lies between the Shield's 1300 and the Star's 1900 and covers the dearest pack at 950.
  // The Magnet is put at its last level.
  Open(1400, [](core::GeneralData& d) {
    d.Leafs = 30;
    d.MagnetLevel = 6;
  });
  auto outOfReach = [&](const std::string& control) { return tw_.Active(kShop + "/" + control + "/OutOfReach"); };
  auto bought = [&](const std::string& control) { return tw_.Active(kShop + "/" + control + "/Bought"); };
  const std::string notice = kShop + "/Notice";
  tw_.Step();
  EXPECT_EQ(tw_.Text(kShop + "/Leaves/currentLeafes"), "30");
  // 1400 hearts: the Shield (1300) and the two smaller packs are in reach; a finished row is
  // not out of reach, it has nothing left to buy.
  const std::vector<std::pair<std::string, bool>> reach = {
      {"Upgrades/StarRow/Buy", false},  {"Upgrades/MagnetRow/Buy", true},
      {"Upgrades/ShieldRow/Buy", true}, {"Upgrades/MultiplierRow/Buy", false},
      {"Leafes/LeafesS", true},         {"Leafes/LeafesM", true},
      {"Leafes/LeafesL", true}};
  for (const auto& [control, inReach] : reach) EXPECT_EQ(outOfReach(control), !inReach) << control;
  EXPECT_FALSE(tw_.Active(notice));

  // A press out of reach: nothing bought, the line says what is missing.
  ASSERT_TRUE(Buy("Star"));
  tw_.Step();
  EXPECT_EQ(Coordinator().data.Hearts, 1400);
  EXPECT_TRUE(tw_.Active(notice));
  // The Star costs 1900 and 1400 hearts are there, so 500 are missing.
  EXPECT_EQ(tw_.Text(notice + "/Text"), "500 hearts missing");
  EXPECT_FALSE(bought("Upgrades/StarRow/Buy"));

  // A purchase: its sound, the mark on its control and the line; the balances follow, and
  // what the rest of the hearts no longer reach shows so at once.
  int sounds = tw_.audio().Plays("sfx/purchase");
  ASSERT_TRUE(BuyLeafes("LeafesM"));
  tw_.Step();
  EXPECT_EQ(tw_.audio().Plays("sfx/purchase"), sounds + 1);
  EXPECT_TRUE(bought("Leafes/LeafesM"));
  EXPECT_EQ(tw_.Text(notice + "/Text"), "Bought!");
  // The pack costs 650 and brings 500 leaves: 1400 - 650 = 750 and 30 + 500 = 530. 750 is below
  // the Shield's 1300 and the L pack's 950 but still above the S pack's 250.
  EXPECT_EQ(Hearts(), "750");
  EXPECT_EQ(tw_.Text(kShop + "/Leaves/currentLeafes"), "530");
  EXPECT_TRUE(outOfReach("Upgrades/ShieldRow/Buy"));
  EXPECT_TRUE(outOfReach("Leafes/LeafesL"));
  EXPECT_FALSE(outOfReach("Leafes/LeafesS"));
  // Both go after their moment.
  tw_.StepSeconds(1.5);
  // The two have different lifetimes: the mark is gone 1.5 seconds after the purchase, while the
  // notice is still up then and gone by 3 seconds.
  EXPECT_FALSE(bought("Leafes/LeafesM"));
  EXPECT_TRUE(tw_.Active(notice));
  tw_.StepSeconds(1.5);
  EXPECT_FALSE(tw_.Active(notice));

  // In another language the line is that language's.
  Coordinator().data.Language = core::Language::Deutsch;
  // The new language applies to the next notice without a redraw of the panel. 750 hearts are
  // left, so the Multiplier at 2000 lacks 1250.
  ASSERT_TRUE(Buy("Multiplier"));
  EXPECT_EQ(tw_.Text(notice + "/Text"), "1250 Herzen fehlen");
}

}  // namespace
