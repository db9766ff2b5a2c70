#ifndef QBX_CORE_ATOMIC_FIELDS_H
#define QBX_CORE_ATOMIC_FIELDS_H

// The records handed to applications are plain structures, but some of their
// fields are written by a driver thread while another thread reads them
// (counters, controller-status bytes, busUnavailable, the detection flag).
// Inside the library every such access goes through these helpers, so the
// layouts stay plain while the accesses are atomic. Relaxed order: each field
// is an independent value; nothing else is published through it.

#include <atomic>
#include <cstddef>

namespace qbx {

template <class T>
inline T LoadField(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <class T, class V>
inline void StoreField(T& field, V value) {
    std::atomic_ref<T>(field).store(static_cast<T>(value), std::memory_order_relaxed);
}

// Wrapping add (the counters wrap at 2^32).
template <class T, class V>
inline void AddToField(T& field, V value) {
    std::atomic_ref<T>(field).fetch_add(static_cast<T>(value), std::memory_order_relaxed);
}

// Copies a text buffer of `size` bytes character by character; for the rare
// texts (firmware versions) that one thread writes while another copies them.
inline void StoreText(char* target, const char* source, size_t size) {
    for (size_t i = 0; i < size; ++i) StoreField(target[i], LoadField(source[i]));
}

}  // namespace qbx

#endif
