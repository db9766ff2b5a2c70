#ifndef QBX_TESTS_CONTRACT_CONTRACT_FIXTURE_H
#define QBX_TESTS_CONTRACT_CONTRACT_FIXTURE_H

// The typed fixture of the contract suite: one rig of the kind under test, the
// recorder and the facade, declared so that the facade goes first and the rig
// last. Each test file derives its own suite from ContractTest and runs it over
// `Kinds` (or, the send suite, `SendKinds`) of contract_kind_list.h. The
// shared-library build runs the kinds that need nothing but the public
// interface and the emulation (QBX_CONTRACT_SHARED).

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qbxl2/records.h>
#include <qbxl2/result_codes.h>

#include "contract/contract_kind_list.h"

namespace contract {

template <class Kind>
class ContractTest : public ::testing::Test {
protected:
    // A kind that needs what this machine may lack (CAN sockets, vcan0) says
    // why it cannot run; its tests skip then, or fail where the machine must
    // have it (QBX_SOCKETCAN_REQUIRED, inside the test VM).
#if !defined(QBX_CONTRACT_SHARED) && defined(QBX_HOST_DEVICES)
    void SetUp() override {
        if constexpr (requires { rig_.Unavailable(); }) {
            const std::string why = rig_.Unavailable();
            if (!why.empty()) {
                if (qbx::test::SocketCanRequired()) FAIL() << why;
                GTEST_SKIP() << why;
            }
        }
    }
#endif

    RecordingFacade& Make() {
        facade_ = std::make_unique<RecordingFacade>(rig_.DeviceName(), recorder_);
        return *facade_;
    }

    // Setup, the test's own steps before the bus is on, BusOn, and the wait
    // until the driver reports the bus as available.
    void Start(RecordingFacade& facade, unsigned long flags,
               const std::function<void(RecordingFacade&)>& beforeBusOn = nullptr) {
        ASSERT_EQ(facade.Setup(flags), QBX_OK);
        if (beforeBusOn) beforeBusOn(facade);
        ASSERT_EQ(facade.BusOn(500, 0), QBX_OK);
        ASSERT_TRUE(recorder_->WaitUntil([&](const Recorder&) { return BusUnavailable(facade) == 0; }))
            << "the bus never became available";
    }
    void Start(unsigned long flags, const std::function<void(RecordingFacade&)>& beforeBusOn = nullptr) {
        Start(Make(), flags, beforeBusOn);
    }

    __deviceStatus Status() {
        __deviceStatus status{};
        EXPECT_EQ(facade_->GetDeviceStatus(&status), QBX_OK);
        return status;
    }

    // Declared in this order so that the facade goes first, the rig last.
    Kind rig_;
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    std::unique_ptr<RecordingFacade> facade_;
};

struct KindNames {
    template <class Kind>
    static std::string GetName(int) {
        return Kind::kName;
    }
};

// ---- helpers ------------------------------------------------------------------

// What an operation gives when the fault injection refuses its request: a
// board's failed device-control request gives -7; a kind whose requests
// travel another way says what it gives (kRefusedRequestResult).
template <class Kind>
constexpr long RefusedRequestResult() {
    if constexpr (requires { Kind::kRefusedRequestResult; }) {
        return Kind::kRefusedRequestResult;
    } else {
        return QBX_E_IOCTL_FAILED;
    }
}

inline ::testing::AssertionResult SameFrame(const FrameSeen& seen, const qbx::emu::CanFrame& want) {
    if (seen.id != want.id || seen.ext != want.ext || seen.rtr != want.rtr || seen.len != want.dlc) {
        return ::testing::AssertionFailure()
               << std::hex << "got id 0x" << seen.id << " ext " << int(seen.ext) << " rtr "
               << int(seen.rtr) << " len " << seen.len << ", want id 0x" << want.id << " ext "
               << want.ext << " rtr " << want.rtr << " len " << int(want.dlc);
    }
    for (unsigned i = 0; i < want.WireLength(); ++i) {
        if (seen.data[i] != want.data[i]) {
            return ::testing::AssertionFailure() << "data byte " << i << " of id 0x" << std::hex
                                                 << want.id << " is 0x" << int(seen.data[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

inline std::time_t StampTime(const FrameSeen& frame) {
    std::tm tm{};
    tm.tm_year = frame.year - 1900;
    tm.tm_mon = frame.month - 1;
    tm.tm_mday = frame.day;
    tm.tm_hour = frame.hour;
    tm.tm_min = frame.minute;
    tm.tm_sec = frame.second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

inline size_t CountId(const std::vector<FrameSeen>& frames, uint32_t id) {
    size_t n = 0;
    for (const FrameSeen& f : frames) n += f.id == id ? 1 : 0;
    return n;
}

// Per format, the number of frames and the sum of their lengths.
struct Totals {
    uint32_t stdMessages = 0, stdBytes = 0, extMessages = 0, extBytes = 0;
};

template <class F, class Len>
Totals Sum(const std::vector<F>& frames, Len len) {
    Totals t;
    for (const F& f : frames) {
        (f.ext ? t.extMessages : t.stdMessages) += 1;
        (f.ext ? t.extBytes : t.stdBytes) += len(f);
    }
    return t;
}

}  // namespace contract

#endif
