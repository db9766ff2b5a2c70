#ifndef QBX_PLATFORM_REG_RESULTS_H
#define QBX_PLATFORM_REG_RESULTS_H

// Result codes of the registry operations (registry.h), the Windows error
// numbers that the same calls return there.

namespace qbx::os {

constexpr long kRegSuccess = 0;
constexpr long kRegNotFound = 2;           // key or value does not exist
constexpr long kRegInvalidHandle = 6;      // the key is not open
constexpr long kRegOutOfHandles = 8;       // too many keys open
constexpr long kRegInvalidParameter = 87;  // a required pointer is null
constexpr long kRegMoreData = 234;         // the value is larger than the buffer

}  // namespace qbx::os

#endif
