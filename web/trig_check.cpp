// trig_check TABLE: checks the committed table of engine::Sin, Cos and Atan2 results in this
// build (scripts/web --check runs it in WebAssembly under node).
#include <fstream>
#include <iostream>

#include "tools/trig_table/trig_table.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: trig_check TABLE\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << '\n';
    return 2;
  }
  auto faults = trig_table::Check(in);
  for (const auto& f : faults) std::cerr << f << '\n';
  std::cout << (faults.empty() ? "trig table: every line matches\n" : "trig table: lines differ\n");
  return faults.empty() ? 0 : 1;
}
