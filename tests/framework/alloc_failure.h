#ifndef QBX_TESTS_FRAMEWORK_ALLOC_FAILURE_H
#define QBX_TESTS_FRAMEWORK_ALLOC_FAILURE_H

// Makes a nothrow allocation (`new (std::nothrow) T`) on the calling thread
// fail, so that the out-of-memory paths of the containers can be exercised.
// Throwing allocations and other threads are not affected.
namespace qbx::test {

class NothrowFailure {
public:
    // The allocation after `succeeding` further successful ones fails (0: the next one).
    explicit NothrowFailure(int succeeding);
    ~NothrowFailure();
    NothrowFailure(const NothrowFailure&) = delete;
    NothrowFailure& operator=(const NothrowFailure&) = delete;

    bool Triggered() const;    // whether the failure was handed out
};

}  // namespace qbx::test

#endif
