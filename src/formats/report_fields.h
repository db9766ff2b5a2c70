#ifndef QBX_FORMATS_REPORT_FIELDS_H
#define QBX_FORMATS_REPORT_FIELDS_H

// The controller's registers as a board reports them in error records, status
// replies and status messages: the fields every board format carries, whatever
// bytes it puts them in; and the one writer of each report's data bytes
// (qbxl2/report_layout.h) from them.

#include <cstdint>
#include <span>

#include <qbxl2/report_layout.h>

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

using StatusReportBytes = std::span<uint8_t, QBX_STATUS_REPORT_SIZE>;
using ErrorReportBytes = std::span<uint8_t, QBX_ERROR_REPORT_SIZE>;

// A status report: controller type, sr, mr, rxerr, txerr, ecc and quota;
// byte 6 (0 in a report) is left as it is.
inline void WriteStatusReport(const ReportFields& r, StatusReportBytes out) {
    out[QBX_STATUS_BYTE_CONTROLLER_TYPE] = r.controllerType;
    out[QBX_STATUS_BYTE_SR] = r.sr;
    out[QBX_STATUS_BYTE_MR] = r.mr;
    out[QBX_STATUS_BYTE_RXERR] = r.rxerr;
    out[QBX_STATUS_BYTE_TXERR] = r.txerr;
    out[QBX_STATUS_BYTE_ECC] = r.ecc;
    out[QBX_STATUS_BYTE_QUOTA] = r.quota;
}

// An error report in the form of a state report: the code, controller type,
// sr, mr, rxerr and txerr; the other bytes are left as they are.
inline void WriteStateReport(uint8_t code, const ReportFields& r, ErrorReportBytes out) {
    out[QBX_ERROR_BYTE_CODE] = code;
    out[QBX_ERROR_BYTE_CONTROLLER_TYPE] = r.controllerType;
    out[QBX_ERROR_BYTE_SR] = r.sr;
    out[QBX_ERROR_BYTE_MR] = r.mr;
    out[QBX_ERROR_BYTE_RXERR] = r.rxerr;
    out[QBX_ERROR_BYTE_TXERR] = r.txerr;
}

// An error report in the form of a bus error: the code, controller type, mr,
// rxerr, txerr, ecc and quota; sr is left as it is.
inline void WriteBusErrorReport(uint8_t code, const ReportFields& r, ErrorReportBytes out) {
    out[QBX_ERROR_BYTE_CODE] = code;
    out[QBX_ERROR_BYTE_CONTROLLER_TYPE] = r.controllerType;
    out[QBX_ERROR_BYTE_MR] = r.mr;
    out[QBX_ERROR_BYTE_RXERR] = r.rxerr;
    out[QBX_ERROR_BYTE_TXERR] = r.txerr;
    out[QBX_ERROR_BYTE_ECC] = r.ecc;
    out[QBX_ERROR_BYTE_QUOTA] = r.quota;
}

}  // namespace qbx

#endif
