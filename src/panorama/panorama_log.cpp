/*
 * Defines the logging category under which the panorama code reports its warnings.
 */
#include "panorama/panorama_log.h"

Q_LOGGING_CATEGORY(lcPanorama, "tessa.panorama")
