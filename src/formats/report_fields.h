#ifndef QBX_FORMATS_REPORT_FIELDS_H
#define QBX_FORMATS_REPORT_FIELDS_H

// The controller's registers as a board reports them in error records, status
// replies and status messages: the fields every board format carries, whatever
// bytes it puts them in.

#include <cstdint>

namespace qbx {

struct ReportFields {
    uint8_t controllerType = 0;
    uint8_t sr = 0;
    uint8_t mr = 0;
    uint8_t rxerr = 0;
    uint8_t txerr = 0;
    uint8_t ecc = 0;
    uint8_t quota = 0;
};

}  // namespace qbx

#endif
