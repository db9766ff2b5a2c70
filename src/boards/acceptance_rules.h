#ifndef QBX_BOARDS_ACCEPTANCE_RULES_H
#define QBX_BOARDS_ACCEPTANCE_RULES_H

// The board's acceptance filter for standard frames, loaded one rule at a time
// by filter-rule commands. A rule covers lower <= id < upper (unsigned) with an
// action: 1 accepts, any other value rejects. The rule 0..0x7FF is the default
// rule: it starts a new rule set and its action applies to every identifier no
// later rule covers. Of the other rules, the last one loaded that covers the
// identifier decides. Extended frames always pass; so does everything while no
// rule is loaded. Not thread-safe: the board guards it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "can_controller.h"

namespace qbx::board {

class AcceptanceRules {
public:
    static constexpr uint32_t kDefaultLower = 0;
    static constexpr uint32_t kDefaultUpper = 0x7FF;
    static constexpr uint32_t kAcceptAction = 1;
    // Rules beyond this many in one set are ignored.
    static constexpr size_t kMaxRules = 4096;

    void Clear() {
        rules_.clear();
        defaultAccept_ = true;
    }

    // False when the rule was ignored because the set is full.
    bool Add(uint32_t lower, uint32_t upper, uint32_t action) {
        bool accept = action == kAcceptAction;
        if (lower == kDefaultLower && upper == kDefaultUpper) {
            rules_.clear();
            defaultAccept_ = accept;
            return true;
        }
        if (rules_.size() >= kMaxRules) {
            return false;
        }
        rules_.push_back(Rule{lower, upper, accept});
        return true;
    }

    bool Accepts(const CanFrame& frame) const {
        if (frame.ext) {
            return true;
        }
        for (size_t i = rules_.size(); i-- > 0;) {
            const Rule& r = rules_[i];
            if (r.lower <= frame.id && frame.id < r.upper) {
                return r.accept;
            }
        }
        return defaultAccept_;
    }

    struct Rule {
        uint32_t lower;
        uint32_t upper;
        bool accept;
    };

    size_t Size() const { return rules_.size(); }
    bool DefaultAccepts() const { return defaultAccept_; }
    // The rules besides the default one, in the order loaded.
    const std::vector<Rule>& Rules() const { return rules_; }

private:
    std::vector<Rule> rules_;
    bool defaultAccept_ = true;
};

}  // namespace qbx::board

#endif
