/*
 * Defines the logging category that filters the search messages by name.
 */
#include "search/search_log.h"

Q_LOGGING_CATEGORY(lcSearch, "tessa.search")
