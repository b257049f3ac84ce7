/*
 * Defines the logging category whose output Qt's filter rules can switch by name.
 */
#include "measurement/measurement_log.h"

Q_LOGGING_CATEGORY(lcMeasurement, "tessa.measurement")
