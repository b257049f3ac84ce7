/*
 * Defines, in one place, the logging category that capture messages go through.
 */
#include "capture/capture_log.h"

Q_LOGGING_CATEGORY(lcCapture, "tessa.capture")
