/*
 * Defines the logging category of the camera controls, named tessa.controls.
 */
#include "camera_controls/camera_controls_log.h"

Q_LOGGING_CATEGORY(lcControls, "tessa.controls")
