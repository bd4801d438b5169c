// The committed table of engine::Sin, Cos and Atan2 results (tests/fixtures/trig_table.txt):
// one line per call, the inputs and the result as float bit patterns in hex,
//   sin 3f800000 3f576aa4
//   atan2 3f800000 bf800000 4016cbe4
// The same table is checked natively (trig_tests) and in WebAssembly (scripts/web --check),
// so a platform that computes one bit differently is caught.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace trig_table {

// Writes the table for the current implementation: edge cases (zeros, denormals, the
// multiples of pi/2 nearest to floats, infinities, NaN) and a seeded spread over the ranges
// a game uses and beyond.
void Write(std::ostream& out);

// Recomputes every line read from `in`; returns one message per line that differs or does
// not parse. An empty table is an error too.
std::vector<std::string> Check(std::istream& in);

}  // namespace trig_table
