/*
 * Defines the logging category that the help code writes its messages to.
 */
#include "help/help_log.h"

Q_LOGGING_CATEGORY(lcHelp, "tessa.help")
