/*
 * Defines the logging category that filter rules address as "tessa.stacking".
 */
#include "stacking/stacking_log.h"

Q_LOGGING_CATEGORY(lcStacking, "tessa.stacking")
