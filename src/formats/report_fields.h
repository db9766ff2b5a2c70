#ifndef QBX_FORMATS_REPORT_FIELDS_H
#define QBX_FORMATS_REPORT_FIELDS_H

// The controller's registers as a board reports them in error records, status
// replies and status messages: the fields every board format carries, whatever
// bytes it puts them in; and the one writer of each report's data bytes
// (qbxl2/report_layout.h) from them.

#include <cstddef>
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

// Where a report puts each register.
struct ReportPlace {
    uint8_t ReportFields::*field;
    uint8_t offset;
};

namespace report_places {
using F = ReportFields;
// A status report: controller type, sr, mr, rxerr, txerr, ecc and quota.
inline constexpr ReportPlace kStatusReportPlaces[] = {
    {&F::controllerType, QBX_STATUS_BYTE_CONTROLLER_TYPE}, {&F::sr, QBX_STATUS_BYTE_SR},
    {&F::mr, QBX_STATUS_BYTE_MR}, {&F::rxerr, QBX_STATUS_BYTE_RXERR}, {&F::txerr, QBX_STATUS_BYTE_TXERR},
    {&F::ecc, QBX_STATUS_BYTE_ECC}, {&F::quota, QBX_STATUS_BYTE_QUOTA}};
// An error report in the form of a state report: controller type, sr, mr,
// rxerr and txerr.
inline constexpr ReportPlace kStateReportPlaces[] = {
    {&F::controllerType, QBX_ERROR_BYTE_CONTROLLER_TYPE}, {&F::sr, QBX_ERROR_BYTE_SR},
    {&F::mr, QBX_ERROR_BYTE_MR}, {&F::rxerr, QBX_ERROR_BYTE_RXERR}, {&F::txerr, QBX_ERROR_BYTE_TXERR}};
// An error report in the form of a bus error: controller type, mr, rxerr,
// txerr, ecc and quota (no sr).
inline constexpr ReportPlace kBusErrorReportPlaces[] = {
    {&F::controllerType, QBX_ERROR_BYTE_CONTROLLER_TYPE}, {&F::mr, QBX_ERROR_BYTE_MR},
    {&F::rxerr, QBX_ERROR_BYTE_RXERR}, {&F::txerr, QBX_ERROR_BYTE_TXERR}, {&F::ecc, QBX_ERROR_BYTE_ECC},
    {&F::quota, QBX_ERROR_BYTE_QUOTA}};
}  // namespace report_places

// Writes the registers to their places; the other bytes are left as they are.
// Every offset is below 8, the size of both reports.
template <size_t Places>
void WriteReport(const ReportFields& r, const ReportPlace (&places)[Places], std::span<uint8_t, 8> out) {
    static_assert(QBX_STATUS_REPORT_SIZE == 8 && QBX_ERROR_REPORT_SIZE == 8, "report size");
    for (const ReportPlace& place : places) out[place.offset] = r.*place.field;
}

// A status report (byte 6, 0 in a report, is left as it is).
inline void WriteStatusReport(const ReportFields& r, StatusReportBytes out) {
    WriteReport(r, report_places::kStatusReportPlaces, out);
}

// An error report with `code` in byte 0, in the form of a state report or of
// a bus error.
inline void WriteStateReport(uint8_t code, const ReportFields& r, ErrorReportBytes out) {
    out[QBX_ERROR_BYTE_CODE] = code;
    WriteReport(r, report_places::kStateReportPlaces, out);
}
inline void WriteBusErrorReport(uint8_t code, const ReportFields& r, ErrorReportBytes out) {
    out[QBX_ERROR_BYTE_CODE] = code;
    WriteReport(r, report_places::kBusErrorReportPlaces, out);
}

}  // namespace qbx

#endif
