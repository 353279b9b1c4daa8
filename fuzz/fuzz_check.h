// What a fuzz target checks beyond "does not crash": a broken expectation prints what was
// expected and aborts, so libFuzzer keeps the input as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: expected %s\n", __FILE__, __LINE__, #condition);      \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)
