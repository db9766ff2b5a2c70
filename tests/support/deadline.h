#ifndef QBX_TESTS_SUPPORT_DEADLINE_H
#define QBX_TESTS_SUPPORT_DEADLINE_H

// How long a test waits for something that must happen (long: the tests run on
// loaded machines and under sanitizers; a passing wait ends at once), and how
// long it watches for something that must not.

#include <chrono>

namespace qbx::test {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr milliseconds kDeadline = 20s;
constexpr milliseconds kQuietPeriod = 200ms;

}  // namespace qbx::test

#endif
