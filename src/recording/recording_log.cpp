/*
 * Defines the logging category that the recording code reports under.
 */
#include "recording/recording_log.h"

Q_LOGGING_CATEGORY(lcRecording, "tessa.recording")
