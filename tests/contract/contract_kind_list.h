#ifndef QBX_TESTS_CONTRACT_CONTRACT_KIND_LIST_H
#define QBX_TESTS_CONTRACT_CONTRACT_KIND_LIST_H

// The kinds of the contract suite, one line each. Each kind's setup class
// says where it runs and which suites (kRunsHere, kSendOnly, kRunsSendSuite in
// contract_kinds.h); the suites take their type lists from here.

#include <gtest/gtest.h>

#include <type_traits>

#include "contract/contract_kinds.h"
#include "contract/socketcan_kind.h"

namespace contract {

template <class... Kinds>
struct KindList {};

using EveryKind = KindList<
    DemoKind,
    PcanKind,
    UsbKind,
    DpmKind,
    FcanKind,
    SocketCanKind,
    SocketCanDpmKind,
    SocketCanNativeKind>;

namespace detail {

// The kinds of `List` for which Keep<Kind>::value holds, in list order, as
// ::testing::Types.
template <template <class> class Keep, class List, class... Kept>
struct Select;

template <template <class> class Keep, class... Kept>
struct Select<Keep, KindList<>, Kept...> {
    using Types = ::testing::Types<Kept...>;
};

template <template <class> class Keep, class First, class... Rest, class... Kept>
struct Select<Keep, KindList<First, Rest...>, Kept...> {
    using Types = typename std::conditional_t<Keep<First>::value, Select<Keep, KindList<Rest...>, Kept..., First>,
                                              Select<Keep, KindList<Rest...>, Kept...>>::Types;
};

template <class Kind>
struct RunsGeneralSuites : std::bool_constant<Kind::kRunsHere && !Kind::kSendOnly> {};

template <class Kind>
struct RunsSendSuite : std::bool_constant<Kind::kRunsHere && Kind::kRunsSendSuite> {};

}  // namespace detail

// The kinds of the facade, ownership, filter, fault and frame-check suites.
using Kinds = detail::Select<detail::RunsGeneralSuites, EveryKind>::Types;
// The kinds of the send suite.
using SendKinds = detail::Select<detail::RunsSendSuite, EveryKind>::Types;

}  // namespace contract

#endif
