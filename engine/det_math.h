// Sine, cosine and arc tangent that give the same bits on every platform the game runs on.
//
// The C libraries disagree in the last bits of sinf, cosf and atan2f (glibc on the desktop,
// the one compiled into a WebAssembly build), and a run that used them would end elsewhere
// on another platform, so a recording made in one place would not replay in another. These
// are written in plain IEEE double arithmetic and sqrt (both exact by the standard, and the
// same in x86-64 SSE2 and WebAssembly under -ffp-contract=off), so they are a function of
// their input alone. Use them wherever a run depends on an angle; drawing may use <cmath>.
//
// Accuracy: within one unit in the last place of the float result for |angle| <= 1e5 rad
// (the table test checks a sweep against the C library in double). Larger angles still give
// the same bits everywhere, only less accurate. NaN and infinities give NaN for sine and
// cosine; Atan2 follows the C standard's special cases (signed zeros, infinities).
//
// Physics: Box2D takes sine and cosine of its bodies' angles. The engine keeps every body's
// rotation fixed, so those angles stay exactly zero, where every C library gives the exact
// 0 and 1 (tests/trig checks every call Box2D makes while the game plays).
#pragma once

namespace engine {

float Sin(float radians);
float Cos(float radians);
// The angle of (x, y) in radians, in [-pi, pi].
float Atan2(float y, float x);

}  // namespace engine
