#ifndef QBXL2_QBXL2_H
#define QBXL2_QBXL2_H

// The whole application interface of qbxl2 in one include.
#include "export.h"
#include "result_codes.h"
#include "report_layout.h"
#include "device_codes.h"
#include "bus_timing.h"
#include "objects.h"
#include "requests.h"
#include "rule.h"
#include "records.h"
#include "driver_base.h"
#include "zelmor_device.h"
#include "chip_devices.h"
#include "can_device.h"
#include "device_namespace.h"
#include "pcan_device.h"
#include "ftdi_pcan_device.h"
#include "mavix_device.h"
#include "fcan_device.h"
#include "demo_device.h"
#include "socketcan_device.h"

#endif
