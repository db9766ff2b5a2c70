#ifndef QBX_FRAMEWORK_REQUEST_STORAGE_H
#define QBX_FRAMEWORK_REQUEST_STORAGE_H

// The per-thread cache behind the request classes' allocation functions.

namespace qbx {

// The most blocks one thread keeps for later requests.
constexpr int kCachedRequestBlocks = 32;
// Blocks the calling thread holds in its cache now.
int CachedRequestBlocks();

}  // namespace qbx

#endif
