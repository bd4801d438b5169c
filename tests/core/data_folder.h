// A private persistent data folder and a stopped clock for each test, both undone afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/save_store.h"
#include "engine/device.h"
#include "engine/settings.h"

namespace core {
// Readable failure messages for record comparisons.
template <Record T>
void PrintTo(const T& record, std::ostream* os) {
  *os << EncodeRecord(record).dump();
}
}  // namespace core

namespace core_tests {

namespace fs = std::filesystem;

// Wednesday 23 December 2026, 08:15:02 UTC; local time one hour ahead.
inline engine::DateTime TestNow() { return engine::MakeUtc(2026, 12, 23, 8, 15, 2); }

class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tf-core-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    engine::Paths::Override(dir_);
    clock_ = std::make_shared<engine::FixedClock>(TestNow(), std::chrono::minutes(60));
    engine::SetClock(clock_);
    engine::SetDeviceLanguage(engine::SystemLanguage::English);
  }

  void TearDown() override {
    engine::SetClock(nullptr);
    engine::Paths::ClearOverride();
    engine::ClearDeviceLanguage();
    engine::OverrideSettings(nlohmann::json::object());
    core::SetSaveAllDataHook({});
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path File(const std::string& name) const { return dir_ / (name + ".gsi"); }

  std::vector<std::uint8_t> ReadBytes(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // Writes a file's tree as a hand editor would: any shape, no checks.
  void WriteTree(const std::string& name, const core::RecordTree& tree) const {
    WriteBytes(File(name), core::SerializeRecordTree(tree));
  }

  fs::path dir_;
  std::shared_ptr<engine::FixedClock> clock_;
};

}  // namespace core_tests
