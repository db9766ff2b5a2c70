#ifndef QBXL2_RULE_H
#define QBXL2_RULE_H

#include "objects.h"

// One acceptance filter rule: an identifier range with an action and a name.
// All bound comparisons are signed 32-bit. A name longer than 999 characters is
// cut to 999.
class QBX_API CRule : public CQBXObject {
public:
    CRule();                                        // (-1, -1), action 0, empty name
    CRule(const CRule& other);
    CRule& operator=(const CRule& other);
    virtual ~CRule();

    unsigned char operator==(const CRule& other);   // equal bounds
    CRule& operator+(const CRule& other);           // widens this rule in place, returns *this
    unsigned char Intersects(CRule* other);         // a bound of this lies strictly inside other
    unsigned char IsContainedIn(CRule* other);      // both bounds strictly inside other

    // Stores `text` in name, cut to 999 characters; null gives an empty name.
    void SetName(const char* text);

    int32_t upper;
    int32_t lower;
    uint32_t action;
    char name[1000];
};

#endif
