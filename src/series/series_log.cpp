/*
 * Defines the logging category that series and suspend-lock messages share.
 */
#include "series/series_log.h"

Q_LOGGING_CATEGORY(lcSeries, "tessa.series")
