#ifndef QBXL2_REPORT_LAYOUT_H
#define QBXL2_REPORT_LAYOUT_H

// The data bytes of the controller reports every driver produces, and the
// register values they carry. Drivers write reports with these names, the
// library and applications read them with the same names.
//
// Error report (CErrRequest, request type 3; subType = the error code):
//
//   byte   0      1           2    3    4       5       6     7
//        +------+-----------+----+----+-------+-------+-----+-------+
//        | code | ctrl type | sr | mr | rxerr | txerr | ecc | quota |
//        +------+-----------+----+----+-------+-------+-----+-------+
//   An error state report carries bytes 1 to 5, a bus error bytes 1 and 3
//   to 7; overrun and queue errors carry the code only (drivers may fill more).
//
// Status report (control request type 5 with subType 1, a CStatusRequest):
//
//   byte   0           1    2    3       4       5     6    7
//        +-----------+----+----+-------+-------+-----+----+-------+
//        | ctrl type | sr | mr | rxerr | txerr | ecc | 0  | quota |
//        +-----------+----+----+-------+-------+-----+----+-------+
//   A driver may carry more status bytes after these; the library reads none.

// Error report data bytes.
enum {
    QBX_ERROR_BYTE_CODE = 0,
    QBX_ERROR_BYTE_CONTROLLER_TYPE = 1,
    QBX_ERROR_BYTE_SR = 2,
    QBX_ERROR_BYTE_MR = 3,
    QBX_ERROR_BYTE_RXERR = 4,
    QBX_ERROR_BYTE_TXERR = 5,
    QBX_ERROR_BYTE_ECC = 6,
    QBX_ERROR_BYTE_QUOTA = 7,
    QBX_ERROR_REPORT_SIZE = 8
};

// Error codes (error byte 0, and the subType of the report).
enum {
    QBX_ERROR_STATE = 1,            // the controller's error state changed
    QBX_ERROR_OVERRUN = 2,          // a queue overran: reports were lost
    QBX_ERROR_RX_QUEUE_FULL = 4,
    QBX_ERROR_TX_QUEUE_FULL = 8,
    QBX_ERROR_BUS = 16              // one bus error (ecc captured)
};

// Status report data bytes.
enum {
    QBX_STATUS_BYTE_CONTROLLER_TYPE = 0,
    QBX_STATUS_BYTE_SR = 1,
    QBX_STATUS_BYTE_MR = 2,
    QBX_STATUS_BYTE_RXERR = 3,
    QBX_STATUS_BYTE_TXERR = 4,
    QBX_STATUS_BYTE_ECC = 5,
    QBX_STATUS_BYTE_QUOTA = 7,
    QBX_STATUS_REPORT_SIZE = 8
};

// Controller-type values (the reports' controller-type byte and
// __deviceInfo::controllerType; 0 before any is known).
enum {
    QBX_CONTROLLER_UNKNOWN = 0,
    QBX_CONTROLLER_I82527 = 1,      // Intel 82527
    QBX_CONTROLLER_SJA1000 = 2      // Philips SJA1000
};

// Status register (sr) bits as the boards report them. The controller-status
// block keeps bits 4 to 0 (srBit4 to srBit0); busUnavailable follows bit 0.
enum {
    QBX_SR_OFF_BUS = 0x01,          // not on the bus: stopped (reset mode) or bus-off
    QBX_SR_TRANSMIT_BUFFER_FREE = 0x04,
    QBX_SR_TRANSMIT_COMPLETE = 0x08,
    QBX_SR_ERROR_PASSIVE = 0x20,    // an error counter reached 128
    QBX_SR_ERROR_WARNING = 0x40,    // an error counter reached the warning limit (96)
    QBX_SR_BUS_OFF = 0x80,
    QBX_SR_BLOCK_BITS = 0x1F        // the bits the controller-status block keeps
};

// Mode register (mr) bits.
enum {
    QBX_MR_RESET_MODE = 0x01,
    QBX_MR_LISTEN_ONLY = 0x02
};

#endif
