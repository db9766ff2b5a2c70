#ifndef QBX_FUZZ_FUZZ_CHECK_H
#define QBX_FUZZ_FUZZ_CHECK_H

// What the fuzz targets share: a check that stops the run with a message
// (libFuzzer then saves the input), and the input provider.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                             \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

#endif
