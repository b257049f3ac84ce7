/* Sits between the code under test and the virtual microscope's own ioctl: it records the control
 * writes that reach the device and can make one control's write fail, so the tests see the order
 * of writes and the roll-back. Everything else passes straight through to the device. */
#include <dlfcn.h>
#include <errno.h>
#include <linux/videodev2.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>

#include "ioctl_spy.h"

/* Holds the first 64 successful writes; later ones still reach the device but are not recorded. */
static struct IoctlSpyWrite spyWrites[64];
static int spyCount;
static unsigned spyFailId;
static int spyFailErrno;
static unsigned spyCapsCleared;
static int spySpoilControls;
static int spyInterrupt;
static int spyInterrupted;
static unsigned spyExtraId;
static char spyExtraName[32];
static int spyExtraValue;

/* Setting the count to 0 is enough to forget the writes, as new ones fill the array from its first
   slot again. An id of 0 switches off the planned failure and the added control. */
void ioctl_spy_reset(void) {
    spyCount = 0;
    spyFailId = 0;
    spyFailErrno = 0;
    spyCapsCleared = 0;
    spySpoilControls = 0;
    spyInterrupt = 0;
    spyExtraId = 0;
}

void ioctl_spy_add_control(unsigned id, const char* name) {
    spyExtraId = id;
    snprintf(spyExtraName, sizeof spyExtraName, "%s", name ? name : "");
    spyExtraValue = 5;
}

static int extraQuery(struct v4l2_queryctrl* q) {
    memset(q, 0, sizeof *q);
    q->id = spyExtraId;
    q->type = V4L2_CTRL_TYPE_INTEGER;
    snprintf((char*)q->name, sizeof q->name, "%s", spyExtraName);
    q->minimum = 0;
    q->maximum = 10;
    q->step = 1;
    q->default_value = 5;
    return 0;
}

/* The added control's answers, or -2 when the request is not about it. */
static int extraControl(int fd, unsigned long request, void* arg,
                        int (*real)(int, unsigned long, ...)) {
    if (request == VIDIOC_QUERYCTRL) {
        struct v4l2_queryctrl* q = arg;
        /* Without the NEXT flag the caller asks for one exact id. */
        if (!(q->id & V4L2_CTRL_FLAG_NEXT_CTRL))
            return q->id == spyExtraId ? extraQuery(q) : -2;
        /* The flags share the id field with the id itself; stripping them leaves the id after
           which the caller wants the next control. */
        const unsigned after = q->id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
        if (after >= spyExtraId)
            return -2;
        /* Keeps the enumeration in rising id order. With device ids 10 and 20 and an added 15,
           asking after 10 makes the device answer 20, which is replaced by 15; asking after 15
           goes to the device and gives 20. If the device has nothing further, the added control
           comes last. */
        const int rc = real(fd, request, arg);
        if (rc != 0 || q->id > spyExtraId)
            return extraQuery(q);
        return rc;
    }
    if (request == VIDIOC_G_CTRL || request == VIDIOC_S_CTRL) {
        struct v4l2_control* c = arg;
        if (c->id != spyExtraId)
            return -2;
        if (request == VIDIOC_G_CTRL) {
            c->value = spyExtraValue;
            return 0;
        }
        if (c->value < 0 || c->value > 10) {
            errno = ERANGE;
            return -1;
        }
        spyExtraValue = c->value;
        return 0;
    }
    return -2;
}

int ioctl_spy_count(void) {
    return spyCount;
}

/* The index must be from 0 to ioctl_spy_count() - 1; it is not checked here. */
struct IoctlSpyWrite ioctl_spy_write(int index) {
    return spyWrites[index];
}

void ioctl_spy_fail(unsigned id, int error) {
    spyFailId = id;
    spyFailErrno = error;
}

void ioctl_spy_clear_caps(unsigned bits) {
    spyCapsCleared = bits;
}

void ioctl_spy_spoil_controls(int on) {
    spySpoilControls = on;
}

void ioctl_spy_interrupt(int on) {
    spyInterrupt = on;
}

/* Turns every control into one a program must not offer, in four different ways. */
static int spoil(struct v4l2_queryctrl* q) {
    /* The remainder picks the way, so ids 0x00980900 to 0x00980903 become missing, disabled, menu
       and read-only in turn. */
    switch (q->id % 4) {
        case 0:
            errno = EINVAL; /* missing */
            return -1;
        case 1:
            q->flags |= V4L2_CTRL_FLAG_DISABLED;
            break;
        case 2:
            q->type = V4L2_CTRL_TYPE_MENU;
            break;
        default:
            q->flags |= V4L2_CTRL_FLAG_READ_ONLY;
            break;
    }
    return 0;
}

/* Takes the place of the C library's function for the code under test. The next definition in the
   search order is looked up once and kept; calling ioctl by name here would only re-enter this
   function. */
int ioctl(int fd, unsigned long request, ...) {
    typedef int (*Real)(int, unsigned long, ...);
    static Real real;
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (!real)
        real = (Real)dlsym(RTLD_NEXT, "ioctl");
    /* The flag flips at each call while interruption is on, so a caller that repeats a call after
       EINTR gets through on the next try. */
    if (spyInterrupt && (spyInterrupted = !spyInterrupted)) {
        errno = EINTR;
        return -1;
    }
    /* Answered before the steps below, so writes to the added control are neither recorded nor hit
       by the planned failure, and its description is never spoiled. */
    if (spyExtraId) {
        const int rc = extraControl(fd, request, arg, real);
        if (rc != -2)
            return rc;
    }
    if (request == VIDIOC_S_CTRL) {
        const struct v4l2_control* c = arg;
        if (spyFailId && c->id == spyFailId) {
            errno = spyFailErrno;
            return -1;
        }
        int rc = real(fd, request, arg);
        if (rc == 0 && spyCount < 64) {
            spyWrites[spyCount].id = c->id;
            spyWrites[spyCount].value = c->value;
            ++spyCount;
        }
        return rc;
    }
    const int rc = real(fd, request, arg);
    /* Both fields are cleared, since a program may read its capabilities from either one. */
    if (rc == 0 && request == VIDIOC_QUERYCAP && spyCapsCleared) {
        struct v4l2_capability* caps = arg;
        caps->capabilities &= ~spyCapsCleared;
        caps->device_caps &= ~spyCapsCleared;
    }
    if (rc == 0 && request == VIDIOC_QUERYCTRL && spySpoilControls)
        return spoil(arg);
    return rc;
}
