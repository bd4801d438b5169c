// tumblefern-trig-table [--check FILE]: prints the table of engine::Sin, Cos and Atan2
// results (tests/fixtures/trig_table.txt), or checks FILE against this build.
#include <cstring>
#include <fstream>
#include <iostream>

#include "tools/trig_table/trig_table.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--check") == 0) {
    std::ifstream in(argv[2]);
    if (!in) {
      std::cerr << "cannot read " << argv[2] << '\n';
      return 2;
    }
    auto faults = trig_table::Check(in);
    for (const auto& f : faults) std::cerr << f << '\n';
    std::cout << (faults.empty() ? "trig table: every line matches\n" : "trig table: lines differ\n");
    return faults.empty() ? 0 : 1;
  }
  if (argc != 1) {
    std::cerr << "usage: tumblefern-trig-table [--check FILE]\n";
    return 2;
  }
  trig_table::Write(std::cout);
  return 0;
}
