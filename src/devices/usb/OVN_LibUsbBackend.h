#pragma once

// The program's USB backend: libusb-1.0 with one context for the whole process.

#include "devices/usb/OVN_UsbBackend.h"

// The process-wide backend; its context is created by the first Init and lives
// until the process ends.
IUsbBackend& GetLibUsbBackend();
