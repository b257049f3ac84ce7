#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct IoctlSpyWrite {
    unsigned id;
    int value;
};

// Forgets the recorded writes and any planned failure.
void ioctl_spy_reset(void);
// Control writes that reached the device since the last reset, in order.
int ioctl_spy_count(void);
struct IoctlSpyWrite ioctl_spy_write(int index);
// From now on, VIDIOC_S_CTRL of control id fails with errno error (id 0: none).
void ioctl_spy_fail(unsigned id, int error);
// From now on, VIDIOC_QUERYCAP answers without these capability bits (0: unchanged).
void ioctl_spy_clear_caps(unsigned bits);
// From now on, every control queried is missing, disabled, of a menu type or read-only.
void ioctl_spy_spoil_controls(int on);
// From now on, the device also offers an integer control of this id and name (0 … 10, default 5)
// that the spy answers itself (id 0: none).
void ioctl_spy_add_control(unsigned id, const char* name);
// From now on, every other ioctl is interrupted by a signal (fails with EINTR) before it is made.
void ioctl_spy_interrupt(int on);

#ifdef __cplusplus
}
#endif
