/* The counters a probe keeps for bench/compare, in a small file that the probe maps shared and
 * the script reads with od while the program runs (16 signed 64-bit slots, native byte order). */
#pragma once

enum {
    PROBE_VERSION = 0,  /* 1 once the probe has mapped the file */
    PROBE_PAINTS = 1,   /* paints (presents) that showed a camera frame */
    PROBE_FRAMES = 2,   /* distinct camera frames shown */
    PROBE_FIRST_NS = 3, /* CLOCK_REALTIME of the first frame shown, nanoseconds */
    PROBE_PAINT_NS = 4, /* wall time spent in those paints (presents), nanoseconds */
    PROBE_RECORD_X = 5, /* centre of the record button, screen coordinates */
    PROBE_RECORD_Y = 6,
    PROBE_RECORD_STATE = 7, /* 0 not found, 1 ready, 2 recording, 3 saving, 4 disabled */
    PROBE_WINDOW_W = 8,     /* size of the top-level window */
    PROBE_WINDOW_H = 9,
    PROBE_FRAME_W = 10, /* size of the last frame shown */
    PROBE_FRAME_H = 11,
    PROBE_VIEW_W = 12, /* size of the widget (renderer output) the frame is drawn into */
    PROBE_VIEW_H = 13,
    PROBE_SLOTS = 16
};
