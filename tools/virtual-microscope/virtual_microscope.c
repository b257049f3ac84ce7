/* The virtual USB microscope: a preload library that answers every call on its device node
 * itself, so that Qt's V4L2 camera, libavdevice and our own control code meet what looks like a
 * UVC camera on a machine without one.
 *
 * The launcher (run) creates the node with mknod, writes the run's configuration into a folder
 * named by VIRTUAL_MICROSCOPE_CONTROL and preloads this library into the command. Everything that
 * a real device keeps (control values, fault flags, counters) lives in a small file of that
 * folder mapped into every process of the run, so a fault set by one process (a test, the ctl
 * command) is seen by all the others at once.
 *
 * Behind each open descriptor stands one end of a Unix socket pair. It is readable exactly while
 * a filled buffer waits to be dequeued (or after an unplug, so that a reader wakes up and meets
 * ENODEV): Qt 6.4 takes readiness as a promise that VIDIOC_DQBUF succeeds. Urgent data on it
 * gives POLLPRI, which is how V4L2 tells of a waiting event.
 *
 * The ioctls are answered as uvcvideo, vb2 and the kernel's control framework answer them, down
 * to what the V4L2 conformance suite checks (error codes, error indexes, priorities, buffer
 * states). The sysfs side, for programs that identify the node through /sys, is sysfs_view.c.
 */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <math.h>
#include <pthread.h>
#include <sched.h>
#include <setjmp.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

/* jpeglib.h needs FILE declared first. */
#include <jpeglib.h>

#include "sysfs_view.h"

#define EXPORT __attribute__((visibility("default")))

#define VM_MAX_DEVICES 2
#define VM_MAX_MODES 16
#define VM_MAX_BUFFERS 32
#define VM_FD_LIMIT 65536
#define VM_VIDEO_MAJOR 81
#define VM_LOOP_SECONDS 4
#define VM_PORT_SIZE 32
#define VM_SERIAL_SIZE 64
/* The stage's specimen: VM_STAGE_FIELDS field widths wide (a field is 320 micrometres wide at
 * every mode) and VM_STAGE_HEIGHT micrometres high; the field's centre travels VM_STAGE_PAN to
 * either side and VM_STAGE_TILT up and down, so the field never leaves the specimen. */
#define VM_STAGE_FIELDS 3
/* Picture values published with every dequeued frame: brightness ... focus, pan, tilt. */
#define VM_PICTURE_PARAMS 10
#define VM_STAGE_HEIGHT 720
#define VM_STAGE_PAN 320
#define VM_STAGE_TILT 240

/* ---------------------------------------------------------------- real functions */

static int (*real_open)(const char*, int, ...);
static int (*real_open64)(const char*, int, ...);
static int (*real_openat)(int, const char*, int, ...);
static int (*real_openat64)(int, const char*, int, ...);
static int (*real___open_2)(const char*, int);
static int (*real___open64_2)(const char*, int);
static int (*real___openat_2)(int, const char*, int);
static int (*real___openat64_2)(int, const char*, int);
static int (*real_close)(int);
static int (*real_ioctl)(int, unsigned long, ...);
static void* (*real_mmap)(void*, size_t, int, int, int, off_t);
static void* (*real_mmap64)(void*, size_t, int, int, int, off64_t);
static int (*real_fstat)(int, struct stat*);
static int (*real_fstat64)(int, struct stat64*);
static int (*real___fxstat)(int, int, struct stat*);
static int (*real___fxstat64)(int, int, struct stat64*);
static int (*real_fstatat)(int, const char*, struct stat*, int);
static int (*real_fstatat64)(int, const char*, struct stat64*, int);
static int (*real_statx)(int, const char*, int, unsigned int, struct statx*);
static int (*real_dup)(int);
static int (*real_dup2)(int, int);
static int (*real_dup3)(int, int, int);
static ssize_t (*real_read)(int, void*, size_t);
static ssize_t (*real___read_chk)(int, void*, size_t, size_t);
static ssize_t (*real_write)(int, const void*, size_t);

static void* next_symbol(const char* name) {
    return dlsym(RTLD_NEXT, name);
}

static void resolve_real(void) {
    if (real_close)
        return;
    real_open = next_symbol("open");
    real_open64 = next_symbol("open64");
    real_openat = next_symbol("openat");
    real_openat64 = next_symbol("openat64");
    real___open_2 = next_symbol("__open_2");
    real___open64_2 = next_symbol("__open64_2");
    real___openat_2 = next_symbol("__openat_2");
    real___openat64_2 = next_symbol("__openat64_2");
    real_ioctl = next_symbol("ioctl");
    real_mmap = next_symbol("mmap");
    real_mmap64 = next_symbol("mmap64");
    real_fstat = next_symbol("fstat");
    real_fstat64 = next_symbol("fstat64");
    real___fxstat = next_symbol("__fxstat");
    real___fxstat64 = next_symbol("__fxstat64");
    real_fstatat = next_symbol("fstatat");
    real_fstatat64 = next_symbol("fstatat64");
    real_statx = next_symbol("statx");
    real_dup = next_symbol("dup");
    real_dup2 = next_symbol("dup2");
    real_dup3 = next_symbol("dup3");
    real_read = next_symbol("read");
    real___read_chk = next_symbol("__read_chk");
    real_write = next_symbol("write");
    real_close = next_symbol("close");
}

/* ---------------------------------------------------------------- configuration */

struct vm_mode {
    uint32_t fourcc;
    uint32_t width, height;
    uint32_t fps;
};

enum { KIND_MICROSCOPE, KIND_WEBCAM };

struct vm_device_config {
    int present;
    int kind;
    char name[32]; /* "microscope" or "webcam" */
    char node[256];
    unsigned minor;
    char card[32];
    int mode_count;
    struct vm_mode modes[VM_MAX_MODES];
    int start_unplugged, start_stalled, start_busy, start_denied, start_still, start_stage;
    int start_no_huffman;
    /* USB identity at the start of the run */
    unsigned vendor, product;
    char port[VM_PORT_SIZE];
    char serial[VM_SERIAL_SIZE];
};

static struct {
    int loaded;
    char dir[512];
    int device_count;
    struct vm_device_config dev[VM_MAX_DEVICES];
} config;

/* ---------------------------------------------------------------- controls */

struct vm_control {
    uint32_t id;
    uint32_t type;
    const char* name;
    int32_t minimum, maximum, step, def;
    uint32_t governed_by; /* the automatic-mode control that makes this one inactive */
};

/* Sorted by id, for V4L2_CTRL_FLAG_NEXT_CTRL. Ranges are those of common UVC sensors. */
static const struct vm_control controls[] = {
    /* The kernel's control framework adds a class control before the controls of each class. */
    {V4L2_CID_USER_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "User Controls", 0, 0, 0, 0, 0},
    {V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", -64, 64, 1, 0,
     V4L2_CID_AUTOBRIGHTNESS},
    {V4L2_CID_CONTRAST, V4L2_CTRL_TYPE_INTEGER, "Contrast", 0, 64, 1, 32, 0},
    {V4L2_CID_SATURATION, V4L2_CTRL_TYPE_INTEGER, "Saturation", 0, 128, 1, 64, 0},
    {V4L2_CID_HUE, V4L2_CTRL_TYPE_INTEGER, "Hue", -180, 180, 1, 0, 0},
    {V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CTRL_TYPE_BOOLEAN, "White Balance, Automatic", 0, 1, 1, 1,
     0},
    {V4L2_CID_GAMMA, V4L2_CTRL_TYPE_INTEGER, "Gamma", 72, 500, 1, 100, 0},
    {V4L2_CID_AUTOGAIN, V4L2_CTRL_TYPE_BOOLEAN, "Gain, Automatic", 0, 1, 1, 0, 0},
    {V4L2_CID_GAIN, V4L2_CTRL_TYPE_INTEGER, "Gain", 0, 100, 1, 0, V4L2_CID_AUTOGAIN},
    {V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CTRL_TYPE_MENU, "Power Line Frequency", 0, 2, 1, 1, 0},
    {V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CTRL_TYPE_INTEGER, "White Balance Temperature", 2800,
     6500, 10, 4600, V4L2_CID_AUTO_WHITE_BALANCE},
    {V4L2_CID_SHARPNESS, V4L2_CTRL_TYPE_INTEGER, "Sharpness", 0, 7, 1, 2, 0},
    {V4L2_CID_BACKLIGHT_COMPENSATION, V4L2_CTRL_TYPE_INTEGER, "Backlight Compensation", 0, 2, 1, 1,
     0},
    {V4L2_CID_AUTOBRIGHTNESS, V4L2_CTRL_TYPE_BOOLEAN, "Brightness, Automatic", 0, 1, 1, 0, 0},
    {V4L2_CID_CAMERA_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "Camera Controls", 0, 0, 0, 0, 0},
    {V4L2_CID_EXPOSURE_AUTO, V4L2_CTRL_TYPE_MENU, "Auto Exposure", 0, 3, 1, 3, 0},
    {V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, "Exposure Time, Absolute", 3, 2047, 1, 250,
     V4L2_CID_EXPOSURE_AUTO},
    /* The stage (--stage only): one unit is one micrometre of travel from the slide's centre. */
    {V4L2_CID_PAN_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, "Pan, Absolute", -VM_STAGE_PAN, VM_STAGE_PAN, 1,
     0, 0},
    {V4L2_CID_TILT_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, "Tilt, Absolute", -VM_STAGE_TILT,
     VM_STAGE_TILT, 1, 0, 0},
    {V4L2_CID_FOCUS_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, "Focus, Absolute", 0, 1023, 1, 300,
     V4L2_CID_FOCUS_AUTO},
    {V4L2_CID_FOCUS_AUTO, V4L2_CTRL_TYPE_BOOLEAN, "Focus, Automatic Continuous", 0, 1, 1, 1, 0},
};
#define VM_CONTROL_COUNT ((int)(sizeof controls / sizeof controls[0]))

static int control_slot(uint32_t id) {
    for (int i = 0; i < VM_CONTROL_COUNT; ++i)
        if (controls[i].id == id)
            return i;
    return -1;
}

/* A run without a stage has no pan and tilt: devices and tests that never asked for one see the
 * controls they always saw. */
static int stage_run(void);
static int control_hidden(uint32_t id) {
    return (id == V4L2_CID_PAN_ABSOLUTE || id == V4L2_CID_TILT_ABSOLUTE) && !stage_run();
}

/* The control as the device's callers see it: -1 for unknown and hidden ones. */
static int control_index(uint32_t id) {
    return control_hidden(id) ? -1 : control_slot(id);
}

static const char* exposure_menu_name(int32_t index) {
    /* Only manual and aperture priority, as on most UVC cameras. */
    if (index == V4L2_EXPOSURE_MANUAL)
        return "Manual Mode";
    if (index == V4L2_EXPOSURE_APERTURE_PRIORITY)
        return "Aperture Priority Mode";
    return NULL;
}

static const char* menu_name(uint32_t id, int32_t index) {
    static const char* const power_line[] = {"Disabled", "50 Hz", "60 Hz"};
    if (id == V4L2_CID_POWER_LINE_FREQUENCY)
        return index >= 0 && index <= 2 ? power_line[index] : NULL;
    return exposure_menu_name(index);
}

/* ---------------------------------------------------------------- shared state */

struct vm_shared_device {
    atomic_int unplugged, stalled, busy, denied;
    /* Motion-JPEG frames are sent damaged, in one of the ways of enum damage, while not 0. */
    atomic_int damaged;
    /* Motion-JPEG without its Huffman tables, as many UVC cameras send it. */
    atomic_int no_huffman;
    atomic_uint generation;
    atomic_int value[VM_CONTROL_COUNT];
    atomic_ullong produced, dequeued, overwritten, dropped;
    /* Frames being made (a producer between its look at the stall flag and the frame's
     * delivery), and frames made or being made that no reader has dequeued yet. */
    atomic_int making, waiting;
    /* Descriptors streaming now, in any process of the run. */
    atomic_int streams;
    /* The newest dequeued frame: its sequence number and the picture parameters it was made
     * with, written as a sequence lock (odd while being written) since they are read together
     * from any process. */
    atomic_uint frame_version;
    atomic_ullong frame_sequence;
    atomic_int frame_params[VM_PICTURE_PARAMS];
    /* The USB identity, which a test may change; the strings under usb_lock. */
    atomic_int usb_lock;
    atomic_uint vendor, product, devnum;
    char port[VM_PORT_SIZE];
    char serial[VM_SERIAL_SIZE];
};

struct vm_shared {
    atomic_int state; /* 0 fresh, 1 being initialised, 2 ready */
    atomic_uint next_devnum;
    struct vm_shared_device dev[VM_MAX_DEVICES];
};

static struct vm_shared* shared;
static pthread_once_t setup_once = PTHREAD_ONCE_INIT;

static void reset_controls(struct vm_shared_device* d) {
    for (int i = 0; i < VM_CONTROL_COUNT; ++i)
        atomic_store(&d->value[i], controls[i].def);
}

static int parse_fourcc(const char* s, uint32_t* out) {
    if (!strcasecmp(s, "mjpeg") || !strcasecmp(s, "mjpg")) {
        *out = V4L2_PIX_FMT_MJPEG;
        return 1;
    }
    if (!strcasecmp(s, "yuyv") || !strcasecmp(s, "yuyv422")) {
        *out = V4L2_PIX_FMT_YUYV;
        return 1;
    }
    return 0;
}

/* "mjpeg:640x480@30,yuyv:640x480@30" */
static void parse_modes(struct vm_device_config* d, const char* text) {
    char buf[1024];
    snprintf(buf, sizeof buf, "%s", text);
    char* save = NULL;
    for (char* item = strtok_r(buf, ",", &save); item && d->mode_count < VM_MAX_MODES;
         item = strtok_r(NULL, ",", &save)) {
        char fmt[16];
        unsigned w, h, fps;
        if (sscanf(item, "%15[^:]:%ux%u@%u", fmt, &w, &h, &fps) != 4)
            continue;
        struct vm_mode m;
        if (!parse_fourcc(fmt, &m.fourcc) || w < 16 || h < 16 || w % 16 || h % 2 || fps == 0)
            continue;
        m.width = w;
        m.height = h;
        m.fps = fps;
        d->modes[d->mode_count++] = m;
    }
}

static struct vm_device_config* config_device(const char* name) {
    for (int i = 0; i < config.device_count; ++i)
        if (!strcmp(config.dev[i].name, name))
            return &config.dev[i];
    return NULL;
}

static void load_config(void) {
    const char* dir = getenv("VIRTUAL_MICROSCOPE_CONTROL");
    if (!dir || !*dir)
        return;
    snprintf(config.dir, sizeof config.dir, "%s", dir);
    char path[600];
    snprintf(path, sizeof path, "%s/config", dir);
    FILE* f = fopen(path, "re");
    if (!f)
        return;
    char line[1200];
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\n")] = 0;
        char key[16], name[32];
        int used = 0;
        if (sscanf(line, "%15s %31s %n", key, name, &used) < 2)
            continue;
        const char* rest = line + used;
        struct vm_device_config* d = config_device(name);
        if (!strcmp(key, "device")) {
            if (d || config.device_count >= VM_MAX_DEVICES)
                continue;
            d = &config.dev[config.device_count++];
            memset(d, 0, sizeof *d);
            snprintf(d->name, sizeof d->name, "%s", name);
            d->kind = strcmp(name, "webcam") ? KIND_MICROSCOPE : KIND_WEBCAM;
            if (sscanf(rest, "%255s %u", d->node, &d->minor) == 2)
                d->present = 1;
        } else if (!d) {
            continue;
        } else if (!strcmp(key, "card")) {
            snprintf(d->card, sizeof d->card, "%s", rest);
        } else if (!strcmp(key, "modes")) {
            parse_modes(d, rest);
        } else if (!strcmp(key, "usb")) {
            /* "usb microscope 055e:a182 1-2 SERIAL" */
            char port[VM_PORT_SIZE], serial[VM_SERIAL_SIZE] = "";
            if (sscanf(rest, "%x:%x %31s %63s", &d->vendor, &d->product, port, serial) >= 3 &&
                sysfs_port_valid(port)) {
                snprintf(d->port, sizeof d->port, "%s", port);
                snprintf(d->serial, sizeof d->serial, "%s", serial);
            }
        } else if (!strcmp(key, "start")) {
            d->start_unplugged = strstr(rest, "unplugged") != NULL;
            d->start_stalled = strstr(rest, "stalled") != NULL;
            d->start_busy = strstr(rest, "busy") != NULL;
            d->start_denied = strstr(rest, "denied") != NULL;
            d->start_still = strstr(rest, "still") != NULL;
            /* A stage holds the specimen still: it moves only when pan or tilt is set. */
            d->start_stage = strstr(rest, "stage") != NULL;
            d->start_still = d->start_still || d->start_stage;
            d->start_no_huffman = strstr(rest, "no-huffman") != NULL;
        }
    }
    fclose(f);
    for (int i = 0; i < config.device_count; ++i)
        if (config.dev[i].mode_count == 0)
            config.dev[i].present = 0;
    config.loaded = 1;
}

static void map_shared(void) {
    char path[600];
    snprintf(path, sizeof path, "%s/state", config.dir);
    int fd = real_open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    size_t size = (sizeof(struct vm_shared) + 4095) & ~(size_t)4095;
    struct stat st;
    if (real_fstat(fd, &st) == 0 && (size_t)st.st_size < size && ftruncate(fd, size) != 0) {
        real_close(fd);
        return;
    }
    void* p = real_mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    real_close(fd);
    if (p == MAP_FAILED)
        return;
    struct vm_shared* s = p;
    int expected = 0;
    if (atomic_compare_exchange_strong(&s->state, &expected, 1)) {
        for (int i = 0; i < config.device_count; ++i) {
            struct vm_shared_device* d = &s->dev[i];
            reset_controls(d);
            atomic_store(&d->unplugged, config.dev[i].start_unplugged);
            atomic_store(&d->stalled, config.dev[i].start_stalled);
            atomic_store(&d->busy, config.dev[i].start_busy);
            atomic_store(&d->denied, config.dev[i].start_denied);
            atomic_store(&d->no_huffman, config.dev[i].start_no_huffman);
            const struct vm_device_config* c = &config.dev[i];
            const int webcam = c->kind == KIND_WEBCAM;
            atomic_store(&d->vendor, c->vendor ? c->vendor : (webcam ? 0x046d : 0x055e));
            atomic_store(&d->product, c->vendor ? c->product : (webcam ? 0x0825 : 0xa182));
            snprintf(d->port, sizeof d->port, "%s",
                     c->port[0] ? c->port : (webcam ? "1-3" : "1-2"));
            snprintf(d->serial, sizeof d->serial, "%s", c->vendor ? c->serial : "");
            atomic_store(&d->devnum, 2 + (unsigned)i);
        }
        atomic_store(&s->next_devnum, 2 + (unsigned)config.device_count);
        atomic_store(&s->state, 2);
    } else {
        while (atomic_load(&s->state) != 2) {
            struct timespec t = {0, 1000000};
            nanosleep(&t, NULL);
        }
    }
    shared = s;
}

static void setup(void) {
    resolve_real();
    load_config();
    if (config.loaded)
        map_shared();
}

static int ready(void) {
    pthread_once(&setup_once, setup);
    return config.loaded && shared;
}

static void usb_lock(struct vm_shared_device* d) {
    int expected = 0;
    while (!atomic_compare_exchange_weak(&d->usb_lock, &expected, 1)) {
        expected = 0;
        sched_yield();
    }
}

static void usb_unlock(struct vm_shared_device* d) {
    atomic_store(&d->usb_lock, 0);
}

static void usb_port(int dev, char port[VM_PORT_SIZE]) {
    struct vm_shared_device* d = &shared->dev[dev];
    usb_lock(d);
    memcpy(port, d->port, VM_PORT_SIZE);
    usb_unlock(d);
    port[VM_PORT_SIZE - 1] = 0;
}

/* Which of our devices a path names, or -1. Cheap for every other path. */
static int device_for_path(const char* path) {
    if (!path || strncmp(path, "/dev/video", 10) != 0)
        return -1;
    if (!ready())
        return -1;
    for (int i = 0; i < config.device_count; ++i)
        if (config.dev[i].present && !strcmp(config.dev[i].node, path))
            return i;
    return -1;
}

/* ---------------------------------------------------------------- picture */

struct picture_params {
    int brightness, contrast, saturation, gamma, temperature, gain, exposure, focus, pan, tilt;
};
/* In the order of the fields, as the "frame" command names them. */
static const char* const picture_param_names[VM_PICTURE_PARAMS] = {
    "brightness", "contrast", "saturation", "gamma", "temperature",
    "gain",       "exposure", "focus",      "pan",   "tilt"};

static int value_of(int dev, uint32_t id) {
    return atomic_load(&shared->dev[dev].value[control_slot(id)]);
}

static int stage_run(void) {
    for (int i = 0; i < config.device_count; ++i)
        if (config.dev[i].start_stage)
            return 1;
    return 0;
}

static struct picture_params current_params(int dev) {
    struct picture_params p;
    memset(&p, 0, sizeof p);
    p.brightness = value_of(dev, V4L2_CID_AUTOBRIGHTNESS) ? 0 : value_of(dev, V4L2_CID_BRIGHTNESS);
    p.contrast = value_of(dev, V4L2_CID_CONTRAST);
    p.saturation = value_of(dev, V4L2_CID_SATURATION);
    p.gamma = value_of(dev, V4L2_CID_GAMMA);
    p.temperature = value_of(dev, V4L2_CID_AUTO_WHITE_BALANCE)
                        ? 4600
                        : value_of(dev, V4L2_CID_WHITE_BALANCE_TEMPERATURE);
    p.gain = value_of(dev, V4L2_CID_AUTOGAIN) ? 0 : value_of(dev, V4L2_CID_GAIN);
    p.exposure = value_of(dev, V4L2_CID_EXPOSURE_AUTO) == V4L2_EXPOSURE_MANUAL
                     ? value_of(dev, V4L2_CID_EXPOSURE_ABSOLUTE)
                     : 250;
    p.focus = value_of(dev, V4L2_CID_FOCUS_AUTO) ? 300 : value_of(dev, V4L2_CID_FOCUS_ABSOLUTE);
    if (config.dev[dev].start_stage) {
        p.pan = value_of(dev, V4L2_CID_PAN_ABSOLUTE);
        p.tilt = value_of(dev, V4L2_CID_TILT_ABSOLUTE);
    }
    return p;
}

struct rect {
    int x, y, w, h;
};

/* One prepared mode of one device: the background (periodic in x, so that scrolling it by one
 * width closes the loop), the ruler, the planes of the frame being composed and the encoded
 * JPEG frames of the loop for the current picture parameters. */
struct scene {
    uint32_t fourcc, width, height;
    int loop; /* frames in the loop */
    /* What the picture is cut from: the field itself, or with a stage the whole specimen
     * (sw × sh pixels, the field a window into it). bg_*, layers, ruler_mask, field_y and
     * ruler_alpha have the specimen's size; y, cb and cr the frame's. */
    int stage, sw, sh;
    uint8_t *bg_y, *bg_cb, *bg_cr;
    uint8_t *y, *cb, *cr;
    struct rect rects[128];
    int rect_count;
    struct picture_params params;
    int params_valid;
    unsigned char** jpeg;
    unsigned long* jpeg_size;
    /* Depth: the cells' darkness, one plane per depth, and the ruler's coverage; blurred by
     * their distance from the focus into the field (background with cells) and ruler_alpha. */
    uint8_t *layers, *ruler_mask, *field_y, *ruler_alpha;
    int field_focus;
};

/* Depth of each cell plane in focus units (cell i lies in plane i % 4); the ruler lies at 300.
 * A plane out of focus by d is blurred by a box of radius |d| * width / 19200, twice. */
static const int cell_depths[4] = {100, 500, 700, 900};
#define RULER_DEPTH 300

static pthread_mutex_t scene_lock = PTHREAD_MUTEX_INITIALIZER;
static struct scene* scenes[VM_MAX_DEVICES];

static uint32_t rng_next(uint32_t* s) {
    *s = *s * 1664525u + 1013904223u;
    return *s >> 8;
}

static void scene_free(struct scene* s) {
    if (!s)
        return;
    if (s->jpeg) {
        for (int i = 0; i < s->loop; ++i)
            free(s->jpeg[i]);
    }
    free(s->jpeg);
    free(s->jpeg_size);
    free(s->bg_y);
    free(s->bg_cb);
    free(s->bg_cr);
    free(s->y);
    free(s->cb);
    free(s->cr);
    free(s->layers);
    free(s->ruler_mask);
    free(s->field_y);
    free(s->ruler_alpha);
    free(s);
}

static void drop_jpegs(struct scene* s) {
    for (int i = 0; i < s->loop; ++i) {
        free(s->jpeg[i]);
        s->jpeg[i] = NULL;
        s->jpeg_size[i] = 0;
    }
}

/* The stage micrometer: a baseline across the middle with 31 ticks, tick k (k = 0..30) centred on
 * column (k + 1) * P where P = width / 32; every 5th tick longer, every 10th longer still. One
 * division stands for 10 micrometres. Line width 2 * (P / 20) + 1, odd, so a tick has a centre
 * column. */
static void build_ruler(struct scene* s) {
    const int w = (int)s->width, h = (int)s->height;
    const int pitch = w / 32;
    const int t = 2 * (pitch / 20) + 1;
    const int half = (t - 1) / 2;
    /* On a stage the ruler runs across the whole specimen, its ticks where the field's would be
     * with the stage at its centre. */
    const int yc = s->sh / 2, divisions = s->stage ? s->sw / pitch - 2 : 30;
    s->rect_count = 0;
    s->rects[s->rect_count++] = (struct rect){pitch - half, yc - half, divisions * pitch + t, t};
    for (int k = 0; k <= divisions; ++k) {
        const int len = k % 10 == 0 ? h / 6 : (k % 5 == 0 ? h / 10 : h / 16);
        s->rects[s->rect_count++] =
            (struct rect){(k + 1) * pitch - half, yc - len, t, len + half + 1};
    }
    for (int i = 0; i < s->rect_count; ++i)
        for (int y = s->rects[i].y; y < s->rects[i].y + s->rects[i].h; ++y)
            memset(s->ruler_mask + (size_t)y * s->sw + s->rects[i].x, 255, (size_t)s->rects[i].w);
}

/* Two box blurs of radius r over a plane, x wrapping around when asked (the drifting field is
 * periodic in x), y clamped at the edges. */
static void blur_plane(uint8_t* p, int w, int h, int r, int wrap_x, uint32_t* tmp) {
    if (r <= 0)
        return;
    const uint32_t n = (uint32_t)(2 * r + 1);
    for (int pass = 0; pass < 2; ++pass) {
        for (int y = 0; y < h; ++y) {
            uint8_t* row = p + (size_t)y * w;
            uint32_t sum = 0;
            for (int x = -r; x <= r; ++x)
                sum += row[wrap_x ? ((x % w) + w) % w : (x < 0 ? 0 : (x >= w ? w - 1 : x))];
            for (int x = 0; x < w; ++x) {
                tmp[x] = sum;
                const int in = x + r + 1, out = x - r;
                sum += row[wrap_x ? in % w : (in >= w ? w - 1 : in)];
                sum -= row[wrap_x ? ((out % w) + w) % w : (out < 0 ? 0 : out)];
            }
            for (int x = 0; x < w; ++x)
                row[x] = (uint8_t)((tmp[x] + n / 2) / n);
        }
        for (int x = 0; x < w; ++x) {
            uint32_t sum = 0;
            for (int y = -r; y <= r; ++y)
                sum += p[(size_t)(y < 0 ? 0 : (y >= h ? h - 1 : y)) * w + x];
            for (int y = 0; y < h; ++y) {
                tmp[y] = sum;
                const int in = y + r + 1 >= h ? h - 1 : y + r + 1, out = y - r < 0 ? 0 : y - r;
                sum += p[(size_t)in * w + x];
                sum -= p[(size_t)out * w + x];
            }
            for (int y = 0; y < h; ++y)
                p[(size_t)y * w + x] = (uint8_t)((tmp[y] + n / 2) / n);
        }
    }
}

/* The field and the ruler's coverage as seen at `focus`. */
static void build_field(struct scene* s, int focus) {
    const int w = s->sw, h = s->sh, fw = (int)s->width;
    const size_t n = (size_t)w * h;
    uint32_t* tmp = malloc(sizeof(uint32_t) * (size_t)(w > h ? w : h));
    uint8_t* plane = malloc(n);
    if (!tmp || !plane) {
        free(tmp);
        free(plane);
        return;
    }
    memcpy(s->field_y, s->bg_y, n);
    for (int k = 0; k < 4; ++k) {
        memcpy(plane, s->layers + k * n, n);
        blur_plane(plane, w, h, abs(focus - cell_depths[k]) * fw / 19200, !s->stage, tmp);
        /* Cells stay lighter than the scale's ink wherever they pile up. */
        for (size_t i = 0; i < n; ++i)
            s->field_y[i] =
                (uint8_t)(s->field_y[i] > plane[i] + 105 ? s->field_y[i] - plane[i] : 105);
    }
    memcpy(s->ruler_alpha, s->ruler_mask, n);
    blur_plane(s->ruler_alpha, w, h, abs(focus - RULER_DEPTH) * fw / 19200, 0, tmp);
    s->field_focus = focus;
    free(tmp);
    free(plane);
}

static void build_background(struct scene* s, int kind, int dev) {
    const int w = s->sw, h = s->sh, cw = w / 2, ch = h / 2;
    const int fw = (int)s->width, fh = (int)s->height;
    uint8_t *Y = s->bg_y, *Cb = s->bg_cb, *Cr = s->bg_cr;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v;
            if (kind == KIND_MICROSCOPE)
                v = 206 + (int)(8.0 * sin(2 * M_PI * x / fw) * cos(2 * M_PI * y / fh));
            else
                v = 120 + (int)(60.0 * y / h);
            Y[(size_t)y * w + x] = (uint8_t)v;
        }
    if (s->stage) {
        /* A fine grain over the whole slide, so that every place on it looks like no other, as
         * paper or tissue does (the waves above repeat every field). */
        uint32_t grain = 4242u;
        uint8_t* noise = malloc((size_t)w * h);
        uint32_t* tmp = malloc(sizeof(uint32_t) * (size_t)(w > h ? w : h));
        if (noise && tmp) {
            for (size_t i = 0; i < (size_t)w * h; ++i)
                noise[i] = (uint8_t)(rng_next(&grain) % 256u);
            blur_plane(noise, w, h, fw / 640 > 0 ? fw / 640 : 1, 0, tmp);
            for (size_t i = 0; i < (size_t)w * h; ++i) {
                const int v = Y[i] + (noise[i] - 128) / 2;
                Y[i] = (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
        free(noise);
        free(tmp);
    }
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            if (kind == KIND_MICROSCOPE) {
                Cb[y * cw + x] = 134;
                Cr[y * cw + x] = 124;
            } else {
                Cb[y * cw + x] = (uint8_t)(128 + 70 * cos(2 * M_PI * x / cw));
                Cr[y * cw + x] = (uint8_t)(128 + 70 * sin(2 * M_PI * x / cw));
            }
        }
    /* Soft round cells drifting behind the scale; x wraps so the texture stays periodic. */
    uint32_t seed = 12345u + (uint32_t)dev * 777u;
    const int cells = (kind == KIND_MICROSCOPE ? 28 : 10) * (w / fw) * h / fh;
    for (int i = 0; i < cells; ++i) {
        const int r = fh / 24 + (int)(rng_next(&seed) % (uint32_t)(fh / 10));
        const int cx = (int)(rng_next(&seed) % (uint32_t)w);
        const int cy = (int)(rng_next(&seed) % (uint32_t)h);
        const int depth = 30 + (int)(rng_next(&seed) % 50);
        for (int y = cy - r; y <= cy + r; ++y) {
            if (y < 0 || y >= h)
                continue;
            for (int dx = -r; dx <= r; ++dx) {
                const int dy = y - cy;
                const int d2 = dx * dx + dy * dy;
                if (d2 > r * r)
                    continue;
                const double f = 1.0 - (double)d2 / (r * r);
                const int x = ((cx + dx) % w + w) % w;
                /* A darker rim gives every cell an edge that defocus visibly softens. */
                uint8_t* L = s->layers + (size_t)(i % 4) * w * h;
                int v = L[(size_t)y * w + x] + (int)(depth * f * (0.6 + 0.4 * f)) +
                        (d2 > r * r * 81 / 100 ? 90 : 0);
                L[(size_t)y * w + x] = (uint8_t)(v > 255 ? 255 : v);
                if ((y & 1) == 0 && (x & 1) == 0) {
                    const size_t ci = (size_t)(y / 2) * cw + x / 2;
                    int cb = Cb[ci] + (int)(18 * f), cr = Cr[ci] + (int)(10 * f);
                    Cb[ci] = (uint8_t)(cb > 255 ? 255 : cb);
                    Cr[ci] = (uint8_t)(cr > 255 ? 255 : cr);
                }
            }
        }
    }
}

static struct scene* scene_get(int dev, uint32_t fourcc, uint32_t width, uint32_t height,
                               int loop) {
    struct scene* s = scenes[dev];
    if (s && s->fourcc == fourcc && s->width == width && s->height == height && s->loop == loop)
        return s;
    scene_free(s);
    scenes[dev] = NULL;
    s = calloc(1, sizeof *s);
    if (!s)
        return NULL;
    s->fourcc = fourcc;
    s->width = width;
    s->height = height;
    s->loop = loop;
    const int kind = config.dev[dev].kind;
    s->stage = config.dev[dev].start_stage && kind == KIND_MICROSCOPE;
    s->sw = s->stage ? VM_STAGE_FIELDS * (int)width : (int)width;
    s->sh = s->stage ? (int)((long long)VM_STAGE_HEIGHT * width / 320) & ~1 : (int)height;
    const size_t n = (size_t)width * height, nc = n / 4;
    const size_t sn = (size_t)s->sw * s->sh, snc = sn / 4;
    s->bg_y = malloc(sn);
    s->bg_cb = malloc(snc);
    s->bg_cr = malloc(snc);
    s->y = malloc(n);
    s->cb = malloc(nc);
    s->cr = malloc(nc);
    s->jpeg = calloc((size_t)loop, sizeof *s->jpeg);
    s->jpeg_size = calloc((size_t)loop, sizeof *s->jpeg_size);
    s->layers = calloc(4, sn);
    s->ruler_mask = calloc(1, sn);
    s->field_y = malloc(sn);
    s->ruler_alpha = calloc(1, sn);
    s->field_focus = -1;
    if (!s->bg_y || !s->bg_cb || !s->bg_cr || !s->y || !s->cb || !s->cr || !s->jpeg ||
        !s->jpeg_size || !s->layers || !s->ruler_mask || !s->field_y || !s->ruler_alpha) {
        scene_free(s);
        return NULL;
    }
    build_background(s, kind, dev);
    if (kind == KIND_MICROSCOPE)
        build_ruler(s);
    scenes[dev] = s;
    return s;
}

static uint8_t clamp8(double v) {
    return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v + 0.5));
}

/* Composes frame `index` of the loop into s->y/cb/cr with the picture parameters applied. */
static void compose(struct scene* s, int index, const struct picture_params* p) {
    const int w = (int)s->width, h = (int)s->height, cw = w / 2, ch = h / 2;
    const int off = (int)(((long long)index * w / s->loop) & ~1LL);
    /* With a stage, the field's top left corner on the specimen: the centre of the slide moved
     * by pan micrometres to the right and tilt micrometres up, on even pixels for the chroma. */
    int ox = 0, oy = 0;
    if (s->stage) {
        ox = (s->sw - w) / 2 + (int)lround(p->pan * (double)w / 320.0);
        oy = (s->sh - h) / 2 - (int)lround(p->tilt * (double)w / 320.0);
        ox = ox < 0 ? 0 : (ox > s->sw - w ? s->sw - w : ox) & ~1;
        oy = oy < 0 ? 0 : (oy > s->sh - h ? s->sh - h : oy) & ~1;
        for (int y = 0; y < h; ++y)
            memcpy(s->y + (size_t)y * w, s->field_y + (size_t)(oy + y) * s->sw + ox, (size_t)w);
        for (int y = 0; y < ch; ++y) {
            const size_t from = (size_t)(oy / 2 + y) * (s->sw / 2) + ox / 2;
            memcpy(s->cb + (size_t)y * cw, s->bg_cb + from, (size_t)cw);
            memcpy(s->cr + (size_t)y * cw, s->bg_cr + from, (size_t)cw);
        }
    }
    for (int y = 0; y < h && !s->stage; ++y) {
        const uint8_t* src = s->field_y + (size_t)y * w;
        uint8_t* dst = s->y + (size_t)y * w;
        memcpy(dst, src + off, (size_t)(w - off));
        memcpy(dst + (w - off), src, (size_t)off);
    }
    const int coff = off / 2;
    for (int y = 0; y < ch && !s->stage; ++y) {
        const size_t r = (size_t)y * cw;
        memcpy(s->cb + r, s->bg_cb + r + coff, (size_t)(cw - coff));
        memcpy(s->cb + r + (cw - coff), s->bg_cb + r, (size_t)coff);
        memcpy(s->cr + r, s->bg_cr + r + coff, (size_t)(cw - coff));
        memcpy(s->cr + r + (cw - coff), s->bg_cr + r, (size_t)coff);
    }
    /* Out of focus the scale fades into the background. */
    double sharp = 1.0 - abs(p->focus - 300) / 400.0;
    if (sharp < 0.15)
        sharp = 0.15;
    const int m = (int)(sharp * 256);
    for (int y = 0; y < h && s->rect_count; ++y) {
        uint8_t* row = s->y + (size_t)y * w;
        const uint8_t* a = s->ruler_alpha + (size_t)(oy + y) * s->sw + ox;
        for (int x = 0; x < w; ++x)
            if (a[x]) {
                const int mm = (m * a[x] + 127) / 255;
                row[x] = (uint8_t)((row[x] * (256 - mm) + 24 * mm) >> 8);
            }
    }
    for (int i = 0; i < s->rect_count; ++i) {
        const struct rect r = {s->rects[i].x - ox, s->rects[i].y - oy, s->rects[i].w,
                               s->rects[i].h};
        for (int y = r.y; y < r.y + r.h; ++y) {
            if (y < 0 || y >= h)
                continue;
            if (y & 1)
                continue;
            uint8_t *cbr = s->cb + (size_t)(y / 2) * cw, *crr = s->cr + (size_t)(y / 2) * cw;
            for (int x = r.x / 2; x < (r.x + r.w + 1) / 2; ++x)
                if (x >= 0 && x < cw) {
                    cbr[x] = (uint8_t)((cbr[x] * (256 - m) + 128 * m) >> 8);
                    crr[x] = (uint8_t)((crr[x] * (256 - m) + 128 * m) >> 8);
                }
        }
    }
    uint8_t ylut[256], cblut[256], crlut[256];
    double exposure = sqrt(p->exposure / 250.0);
    if (exposure > 3)
        exposure = 3;
    const double gain = 1.0 + p->gain / 100.0;
    const double gamma = 100.0 / p->gamma;
    for (int v = 0; v < 256; ++v) {
        double y = v * exposure * gain;
        if (y > 255)
            y = 255;
        y = 255.0 * pow(y / 255.0, gamma);
        y = 128 + (y - 128) * p->contrast / 32.0;
        y += p->brightness * 1.5;
        ylut[v] = clamp8(y);
        const double c = (v - 128) * p->saturation / 64.0;
        const double shift = (4600 - p->temperature) / 40.0;
        cblut[v] = clamp8(128 + c + shift);
        crlut[v] = clamp8(128 + c - shift);
    }
    const size_t n = (size_t)w * h, nc = (size_t)cw * ch;
    for (size_t i = 0; i < n; ++i)
        s->y[i] = ylut[s->y[i]];
    for (size_t i = 0; i < nc; ++i) {
        s->cb[i] = cblut[s->cb[i]];
        s->cr[i] = crlut[s->cr[i]];
    }
}

struct jpeg_failure {
    struct jpeg_error_mgr mgr;
    jmp_buf jump;
};

static void jpeg_fail(j_common_ptr c) {
    longjmp(((struct jpeg_failure*)c->err)->jump, 1);
}

static int encode_jpeg(struct scene* s, unsigned char** out, unsigned long* out_size) {
    struct jpeg_compress_struct c;
    struct jpeg_failure err;
    memset(&c, 0, sizeof c);
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    *out = NULL;
    *out_size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        free(*out);
        *out = NULL;
        return 0;
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, out, out_size);
    c.image_width = s->width;
    c.image_height = s->height;
    c.input_components = 3;
    c.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, JCS_YCbCr);
    jpeg_set_quality(&c, 82, TRUE);
    c.raw_data_in = TRUE;
    c.dct_method = JDCT_IFAST;
    c.comp_info[0].h_samp_factor = 2;
    c.comp_info[0].v_samp_factor = 2;
    c.comp_info[1].h_samp_factor = c.comp_info[2].h_samp_factor = 1;
    c.comp_info[1].v_samp_factor = c.comp_info[2].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    const int w = (int)s->width, h = (int)s->height, cw = w / 2, ch = h / 2;
    JSAMPROW yr[16], cbr[8], crr[8];
    JSAMPARRAY planes[3] = {yr, cbr, crr};
    while (c.next_scanline < c.image_height) {
        const int top = (int)c.next_scanline;
        for (int i = 0; i < 16; ++i) {
            int row = top + i < h ? top + i : h - 1;
            yr[i] = s->y + (size_t)row * w;
        }
        for (int i = 0; i < 8; ++i) {
            int row = top / 2 + i < ch ? top / 2 + i : ch - 1;
            cbr[i] = s->cb + (size_t)row * cw;
            crr[i] = s->cr + (size_t)row * cw;
        }
        jpeg_write_raw_data(&c, planes, 16);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return 1;
}

static void pack_yuyv(struct scene* s, uint8_t* out) {
    const int w = (int)s->width, h = (int)s->height, cw = w / 2;
    for (int y = 0; y < h; ++y) {
        const uint8_t* yr = s->y + (size_t)y * w;
        const uint8_t *cbr = s->cb + (size_t)(y / 2) * cw, *crr = s->cr + (size_t)(y / 2) * cw;
        uint8_t* o = out + (size_t)y * w * 2;
        for (int x = 0; x < cw; ++x) {
            o[4 * x] = yr[2 * x];
            o[4 * x + 1] = cbr[x];
            o[4 * x + 2] = yr[2 * x + 1];
            o[4 * x + 3] = crr[x];
        }
    }
}

/* Copies a JPEG leaving out its DHT segments before the scan, as cameras that rely on the
 * standard tables send it; returns the bytes written, 0 when it does not fit. */
static size_t copy_without_huffman(uint8_t* dst, size_t capacity, const uint8_t* src, size_t size) {
    size_t in = 2, out = 2;
    if (size < 4 || capacity < size)
        return 0;
    memcpy(dst, src, 2); /* SOI */
    while (in + 4 <= size && src[in] == 0xff) {
        const uint8_t marker = src[in + 1];
        if (marker == 0xda) /* SOS: the scan and all after it as they are */
            break;
        const size_t length = ((size_t)src[in + 2] << 8 | src[in + 3]) + 2;
        if (in + length > size)
            break;
        if (marker != 0xc4) {
            memcpy(dst + out, src + in, length);
            out += length;
        }
        in += length;
    }
    memcpy(dst + out, src + in, size - in);
    return out + size - in;
}

/* Writes frame `index` of the device's current picture into dst; returns the bytes used. JPEG
 * frames of a loop are encoded once per set of picture parameters and then only copied, so a
 * streaming device costs little more than a memcpy per frame. */
static size_t render_frame(int dev, uint32_t fourcc, uint32_t width, uint32_t height, int loop,
                           int index, uint8_t* dst, size_t capacity,
                           struct picture_params* made_with) {
    size_t used = 0;
    pthread_mutex_lock(&scene_lock);
    const struct picture_params p = current_params(dev);
    *made_with = p;
    struct scene* s = scene_get(dev, fourcc, width, height, loop);
    if (s) {
        if (!s->params_valid || memcmp(&p, &s->params, sizeof p) != 0) {
            drop_jpegs(s);
            s->params = p;
            s->params_valid = 1;
        }
        if (s->field_focus != p.focus)
            build_field(s, p.focus);
        /* Without drift every frame of the loop is the same one. */
        index = config.dev[dev].start_still ? 0 : index % s->loop;
        if (fourcc == V4L2_PIX_FMT_YUYV) {
            used = (size_t)width * height * 2;
            if (used <= capacity) {
                compose(s, index, &p);
                pack_yuyv(s, dst);
            } else {
                used = 0;
            }
        } else {
            if (!s->jpeg[index]) {
                compose(s, index, &p);
                encode_jpeg(s, &s->jpeg[index], &s->jpeg_size[index]);
            }
            if (s->jpeg[index] && s->jpeg_size[index] <= capacity) {
                if (atomic_load(&shared->dev[dev].no_huffman)) {
                    used = copy_without_huffman(dst, capacity, s->jpeg[index], s->jpeg_size[index]);
                } else {
                    memcpy(dst, s->jpeg[index], s->jpeg_size[index]);
                    used = s->jpeg_size[index];
                }
            }
        }
    }
    pthread_mutex_unlock(&scene_lock);
    return used;
}

/* The ways a camera's Motion-JPEG frame comes damaged, as the "damage" command names them. */
enum damage { DAMAGE_NONE, DAMAGE_ORDER, DAMAGE_GARBAGE, DAMAGE_SIZE };
static const char* const damage_names[] = {"off", "order", "garbage", "size"};

/* Damages the JPEG frame of `used` bytes in dst in place; returns its new length. */
static size_t damage_frame(int kind, uint8_t* dst, size_t used, size_t capacity) {
    if (kind == DAMAGE_ORDER) {
        /* The smallest frame libjpeg-turbo refuses: a scan before any frame header. */
        static const uint8_t order[] = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x03,
                                        0x7C, 0x18, 0x98, 0xFF, 0xD9};
        if (capacity < sizeof order)
            return used;
        memcpy(dst, order, sizeof order);
        return sizeof order;
    }
    if (used < 4)
        return used;
    if (kind == DAMAGE_GARBAGE) {
        /* Its start and end markers with nothing that can be read between them. */
        memset(dst + 2, 0, used - 4);
        return used;
    }
    if (kind == DAMAGE_SIZE) {
        /* The frame header declares twice the width of the mode. */
        for (size_t i = 2; i + 9 <= used; ++i)
            if (dst[i] == 0xFF &&
                (dst[i + 1] == 0xC0 || dst[i + 1] == 0xC1 || dst[i + 1] == 0xC2)) {
                const unsigned width = ((unsigned)dst[i + 7] << 8 | dst[i + 8]) * 2u;
                dst[i + 7] = (uint8_t)(width >> 8);
                dst[i + 8] = (uint8_t)width;
                break;
            }
    }
    return used;
}

/* ---------------------------------------------------------------- descriptors */

enum { BUF_USER, BUF_QUEUED, BUF_DONE, BUF_FILLING };

struct vm_buffer {
    int state;
    uint32_t bytesused;
    uint32_t sequence;
    struct timeval timestamp;
    struct picture_params params; /* what the frame in it was made with */
    size_t offset, length;        /* in the handle's memfd; offsets are what mmap() takes */
    uint8_t* memory;              /* the library's own mapping of it */
};

/* A subscription to the events of one control. As in the kernel, one event per control waits at
 * most: a newer change is merged into it. */
struct vm_subscription {
    int active;
    uint32_t flags;
    int pending;
    unsigned long long order;
    struct v4l2_event event;
};

struct handle {
    int dev;
    unsigned generation;
    atomic_int refs;
    int fd;   /* what the caller holds: one end of a socket pair */
    int peer; /* the other end: a byte sent here makes `fd` readable, an urgent byte POLLPRI */
    struct stat node_stat;
    pthread_mutex_t lock;
    pthread_cond_t cond;
    struct handle* next; /* every live handle of the process, under table_lock */
    uint32_t prio;
    /* buffers */
    int memfd;
    size_t memfd_size;
    int buffer_count;
    struct vm_buffer buffers[VM_MAX_BUFFERS];
    int queued[VM_MAX_BUFFERS], queued_head, queued_count;
    int done[VM_MAX_BUFFERS], done_head, done_count;
    int data_signalled, event_signalled;
    int dead_signalled;
    /* events */
    struct vm_subscription subs[VM_CONTROL_COUNT];
    int event_count;
    unsigned long long event_order;
    uint32_t event_sequence;
    /* streaming */
    int streaming;
    int stop;
    pthread_t thread;
    uint32_t sequence;
};

/* What a real device keeps between descriptors of one process: the format, who may change it
 * (uvcvideo gives that right to the first descriptor that sets a format or asks for buffers,
 * until it closes or frees its buffers) and how many descriptors hold each priority. */
struct vm_device_state {
    int initialised;
    uint32_t fourcc, width, height, fps;
    struct handle* owner;
    int prio_count[V4L2_PRIORITY_RECORD + 1];
};

static pthread_mutex_t table_lock = PTHREAD_MUTEX_INITIALIZER;
static struct handle* _Atomic fdtab[VM_FD_LIMIT];
static struct vm_device_state devstate[VM_MAX_DEVICES];
static struct handle* handles;

static struct handle* handle_for(int fd) {
    if (fd < 0 || fd >= VM_FD_LIMIT)
        return NULL;
    return atomic_load_explicit(&fdtab[fd], memory_order_acquire);
}

static int handle_dead(const struct handle* h) {
    const struct vm_shared_device* d = &shared->dev[h->dev];
    return atomic_load(&d->unplugged) || atomic_load(&d->generation) != h->generation;
}

/* Readiness follows the handle's state, never the other way round: readable exactly while a
 * filled buffer waits (or the device is gone, so that a reader wakes up to meet ENODEV), POLLPRI
 * exactly while an event waits. Clearing one of them means emptying the socket, since an urgent
 * byte that was taken leaves a mark behind that only a plain read clears. */
static void update_ready(struct handle* h) {
    const int data = h->done_count > 0 || h->dead_signalled;
    const int event = h->event_count > 0;
    if ((h->data_signalled && !data) || (h->event_signalled && !event)) {
        char c[16];
        while (recv(h->fd, c, 1, MSG_OOB | MSG_DONTWAIT) > 0) {
        }
        while (recv(h->fd, c, sizeof c, MSG_DONTWAIT) > 0) {
        }
        h->data_signalled = h->event_signalled = 0;
    }
    if (data && !h->data_signalled && send(h->peer, "f", 1, MSG_DONTWAIT | MSG_NOSIGNAL) == 1)
        h->data_signalled = 1;
    if (event && !h->event_signalled &&
        send(h->peer, "e", 1, MSG_OOB | MSG_DONTWAIT | MSG_NOSIGNAL) == 1)
        h->event_signalled = 1;
}

static void device_defaults(int dev) {
    struct vm_device_state* s = &devstate[dev];
    if (s->initialised)
        return;
    const struct vm_mode* m = &config.dev[dev].modes[0];
    s->fourcc = m->fourcc;
    s->width = m->width;
    s->height = m->height;
    s->fps = m->fps;
    s->initialised = 1;
}

static uint32_t image_size(uint32_t fourcc, uint32_t width, uint32_t height) {
    (void)fourcc;
    return width * height * 2;
}

static void free_buffers(struct handle* h) {
    for (int i = 0; i < h->buffer_count; ++i)
        if (h->buffers[i].memory)
            munmap(h->buffers[i].memory, h->buffers[i].length);
    /* Mappings the caller still holds keep their pages: buffers may be orphaned. */
    if (h->memfd >= 0)
        real_close(h->memfd);
    memset(h->buffers, 0, sizeof h->buffers);
    h->memfd = -1;
    h->memfd_size = 0;
    h->buffer_count = 0;
    h->queued_count = h->done_count = 0;
}

/* Adds `count` buffers of `size` bytes each (the caller holds h->lock). */
static int add_buffers(struct handle* h, uint32_t count, uint32_t size) {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    const size_t length = ((size_t)size + page - 1) / page * page;
    if (h->memfd < 0) {
        h->memfd = memfd_create("virtual-microscope", MFD_CLOEXEC);
        if (h->memfd < 0)
            return ENOMEM;
        h->memfd_size = 0;
    }
    const size_t grown = h->memfd_size + length * count;
    if (ftruncate(h->memfd, (off_t)grown) != 0)
        return ENOMEM;
    for (uint32_t k = 0; k < count; ++k) {
        struct vm_buffer* b = &h->buffers[h->buffer_count];
        memset(b, 0, sizeof *b);
        b->offset = h->memfd_size + k * length;
        b->length = length;
        void* p =
            real_mmap(NULL, length, PROT_READ | PROT_WRITE, MAP_SHARED, h->memfd, (off_t)b->offset);
        if (p == MAP_FAILED)
            return ENOMEM;
        b->memory = p;
        ++h->buffer_count;
    }
    h->memfd_size = grown;
    return 0;
}

static void* producer(void* arg);

/* Also without streaming: STREAMOFF returns every queued buffer to the caller. */
static void stop_streaming(struct handle* h) {
    pthread_mutex_lock(&h->lock);
    if (h->streaming) {
        h->stop = 1;
        pthread_cond_broadcast(&h->cond);
        pthread_mutex_unlock(&h->lock);
        pthread_join(h->thread, NULL);
        pthread_mutex_lock(&h->lock);
    }
    if (h->streaming)
        atomic_fetch_sub(&shared->dev[h->dev].streams, 1);
    h->streaming = 0;
    h->stop = 0;
    for (int i = 0; i < h->buffer_count; ++i)
        h->buffers[i].state = BUF_USER;
    atomic_fetch_sub(&shared->dev[h->dev].waiting, h->done_count);
    h->queued_count = h->done_count = 0;
    h->dead_signalled = 0;
    update_ready(h);
    pthread_cond_broadcast(&h->cond);
    pthread_mutex_unlock(&h->lock);
}

static void handle_release(struct handle* h) {
    if (atomic_fetch_sub(&h->refs, 1) != 1)
        return;
    stop_streaming(h);
    pthread_mutex_lock(&table_lock);
    if (devstate[h->dev].owner == h)
        devstate[h->dev].owner = NULL;
    --devstate[h->dev].prio_count[h->prio];
    for (struct handle** p = &handles; *p; p = &(*p)->next)
        if (*p == h) {
            *p = h->next;
            break;
        }
    pthread_mutex_unlock(&table_lock);
    free_buffers(h);
    real_close(h->peer);
    pthread_mutex_destroy(&h->lock);
    pthread_cond_destroy(&h->cond);
    free(h);
}

static int open_device(int dev, int flags) {
    struct vm_shared_device* d = &shared->dev[dev];
    if (atomic_load(&d->denied)) {
        errno = EACCES;
        return -1;
    }
    struct handle* h = calloc(1, sizeof *h);
    if (!h) {
        errno = ENOMEM;
        return -1;
    }
    /* The generation is taken before the node is looked at: an unplug that races with this open
     * leaves a descriptor that is dead, never one that comes back to life with the next plug. */
    h->generation = atomic_load(&d->generation);
    if (atomic_load(&d->unplugged) || stat(config.dev[dev].node, &h->node_stat) != 0) {
        /* Unplugged between the caller's look at /dev and now. */
        free(h);
        errno = ENOENT;
        return -1;
    }
    int type = SOCK_STREAM;
    if (flags & O_NONBLOCK)
        type |= SOCK_NONBLOCK;
    if (flags & O_CLOEXEC)
        type |= SOCK_CLOEXEC;
    int pair[2];
    if (socketpair(AF_UNIX, type, 0, pair) != 0) {
        free(h);
        return -1;
    }
    const int fd = pair[0];
    if (fd >= VM_FD_LIMIT) {
        real_close(pair[0]);
        real_close(pair[1]);
        free(h);
        errno = EMFILE;
        return -1;
    }
    /* The library's own end must never block nor reach a child. */
    fcntl(pair[1], F_SETFL, O_NONBLOCK);
    fcntl(pair[1], F_SETFD, FD_CLOEXEC);
    h->dev = dev;
    atomic_store(&h->refs, 1);
    h->fd = fd;
    h->peer = pair[1];
    h->memfd = -1;
    h->prio = V4L2_PRIORITY_DEFAULT;
    pthread_mutex_init(&h->lock, NULL);
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    pthread_cond_init(&h->cond, &ca);
    pthread_condattr_destroy(&ca);
    pthread_mutex_lock(&table_lock);
    device_defaults(dev);
    ++devstate[dev].prio_count[h->prio];
    h->next = handles;
    handles = h;
    pthread_mutex_unlock(&table_lock);
    atomic_store_explicit(&fdtab[fd], h, memory_order_release);
    return fd;
}

/* ---------------------------------------------------------------- producer */

static void timespec_add_ns(struct timespec* t, long long ns) {
    long long total = t->tv_nsec + ns;
    t->tv_sec += total / 1000000000LL;
    t->tv_nsec = total % 1000000000LL;
}

static int timespec_before(const struct timespec* a, const struct timespec* b) {
    return a->tv_sec < b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_nsec < b->tv_nsec);
}

static void* producer(void* arg) {
    struct handle* h = arg;
    struct vm_shared_device* d = &shared->dev[h->dev];
    pthread_mutex_lock(&table_lock);
    const uint32_t fourcc = devstate[h->dev].fourcc, width = devstate[h->dev].width,
                   height = devstate[h->dev].height, fps = devstate[h->dev].fps;
    pthread_mutex_unlock(&table_lock);
    const long long period = 1000000000LL / fps;
    const int loop = (int)fps * VM_LOOP_SECONDS;
    int index = 0;
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    timespec_add_ns(&next, period);

    pthread_mutex_lock(&h->lock);
    while (!h->stop) {
        /* Sleep till the next frame is due, waking for stop; at most 20 ms at a time so an
         * unplug or a resume is noticed quickly. */
        struct timespec now, until;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int idle = h->dead_signalled || atomic_load(&d->stalled);
        if (idle || timespec_before(&now, &next)) {
            until = now;
            timespec_add_ns(&until, 20000000LL);
            if (!idle && timespec_before(&next, &until))
                until = next;
            pthread_cond_timedwait(&h->cond, &h->lock, &until);
            if (h->stop)
                break;
        }
        if (handle_dead(h)) {
            if (!h->dead_signalled) {
                h->dead_signalled = 1;
                update_ready(h);
                pthread_cond_broadcast(&h->cond);
            }
            continue;
        }
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (timespec_before(&now, &next))
            continue;
        timespec_add_ns(&next, period);
        if (timespec_before(&next, &now)) {
            /* Fell behind (slow encoding, a loaded machine): keep the rate, skip the burst. */
            next = now;
            timespec_add_ns(&next, period);
        }
        /* Counted before the look at the flag, so that a stall command that finds no frame in
         * the making knows that none will follow. */
        atomic_fetch_add(&d->making, 1);
        if (atomic_load(&d->stalled)) {
            atomic_fetch_sub(&d->making, 1);
            next = now;
            timespec_add_ns(&next, period);
            continue;
        }

        int b = -1, overwritten = 0;
        if (h->queued_count > 0) {
            b = h->queued[h->queued_head];
            h->queued_head = (h->queued_head + 1) % VM_MAX_BUFFERS;
            --h->queued_count;
        } else if (h->done_count > 0) {
            /* Nobody took the oldest frame in time: it is replaced by the newest one. */
            b = h->done[h->done_head];
            h->done_head = (h->done_head + 1) % VM_MAX_BUFFERS;
            --h->done_count;
            overwritten = 1;
            update_ready(h);
        }
        atomic_fetch_add(&d->produced, 1);
        const uint32_t sequence = h->sequence++;
        const int frame = index;
        index = (index + 1) % loop;
        if (b < 0) {
            atomic_fetch_add(&d->dropped, 1);
            atomic_fetch_sub(&d->making, 1);
            continue;
        }
        if (overwritten)
            atomic_fetch_add(&d->overwritten, 1);
        else
            atomic_fetch_add(&d->waiting, 1);
        struct vm_buffer* vb = &h->buffers[b];
        vb->state = BUF_FILLING;
        uint8_t* dst = vb->memory;
        const size_t capacity = vb->length;
        pthread_mutex_unlock(&h->lock);
        struct picture_params made_with;
        size_t used =
            render_frame(h->dev, fourcc, width, height, loop, frame, dst, capacity, &made_with);
        const int damage = atomic_load(&d->damaged);
        if (damage != DAMAGE_NONE && fourcc == V4L2_PIX_FMT_MJPEG && used > 0)
            used = damage_frame(damage, dst, used, capacity);
        pthread_mutex_lock(&h->lock);
        vb->params = made_with;
        struct timespec stamp;
        clock_gettime(CLOCK_MONOTONIC, &stamp);
        vb->bytesused = (uint32_t)used;
        vb->sequence = sequence;
        vb->timestamp.tv_sec = stamp.tv_sec;
        vb->timestamp.tv_usec = stamp.tv_nsec / 1000;
        vb->state = BUF_DONE;
        h->done[(h->done_head + h->done_count) % VM_MAX_BUFFERS] = b;
        ++h->done_count;
        update_ready(h);
        pthread_cond_broadcast(&h->cond);
        atomic_fetch_sub(&d->making, 1);
    }
    pthread_mutex_unlock(&h->lock);
    return NULL;
}

/* ---------------------------------------------------------------- ioctls */

static int fail(int e) {
    errno = e;
    return -1;
}

/* V4L2 priorities: a descriptor below the highest priority held may look, not change. */
static uint32_t highest_prio(int dev) {
    for (uint32_t p = V4L2_PRIORITY_RECORD; p > V4L2_PRIORITY_UNSET; --p)
        if (devstate[dev].prio_count[p] > 0)
            return p;
    return V4L2_PRIORITY_UNSET;
}

static int prio_ok(struct handle* h) {
    pthread_mutex_lock(&table_lock);
    const int ok = h->prio >= highest_prio(h->dev);
    pthread_mutex_unlock(&table_lock);
    return ok;
}

static int do_s_priority(struct handle* h, const uint32_t* p) {
    if (*p < V4L2_PRIORITY_BACKGROUND || *p > V4L2_PRIORITY_RECORD)
        return fail(EINVAL);
    pthread_mutex_lock(&table_lock);
    struct vm_device_state* s = &devstate[h->dev];
    if (h->prio < highest_prio(h->dev)) {
        pthread_mutex_unlock(&table_lock);
        return fail(EBUSY);
    }
    --s->prio_count[h->prio];
    h->prio = *p;
    ++s->prio_count[h->prio];
    pthread_mutex_unlock(&table_lock);
    return 0;
}

/* uvcvideo: format, rate and buffers belong to one descriptor at a time. */
static int acquire(struct handle* h) {
    int ok;
    pthread_mutex_lock(&table_lock);
    struct vm_device_state* s = &devstate[h->dev];
    ok = s->owner == NULL || s->owner == h;
    if (ok)
        s->owner = h;
    pthread_mutex_unlock(&table_lock);
    return ok;
}

static void dismiss(struct handle* h) {
    pthread_mutex_lock(&table_lock);
    if (devstate[h->dev].owner == h)
        devstate[h->dev].owner = NULL;
    pthread_mutex_unlock(&table_lock);
}

/* Another descriptor owns the stream. */
static int owned_elsewhere(struct handle* h) {
    pthread_mutex_lock(&table_lock);
    const int other = devstate[h->dev].owner && devstate[h->dev].owner != h;
    pthread_mutex_unlock(&table_lock);
    return other;
}

/* Nearest listed size in the asked format (or in the first format when that one is not
 * offered), fastest rate of that size: what uvcvideo answers. */
static struct vm_mode best_mode(int dev, uint32_t fourcc, uint32_t width, uint32_t height) {
    const struct vm_device_config* c = &config.dev[dev];
    int have = 0;
    for (int i = 0; i < c->mode_count; ++i)
        if (c->modes[i].fourcc == fourcc)
            have = 1;
    if (!have)
        fourcc = c->modes[0].fourcc;
    struct vm_mode best = c->modes[0];
    /* Unsigned 64-bit: an area of two 32-bit sides fits, and so does the whole sum. */
    uint64_t best_d = 0;
    int found = 0;
    for (int i = 0; i < c->mode_count; ++i) {
        const struct vm_mode* m = &c->modes[i];
        if (m->fourcc != fourcc)
            continue;
        const uint64_t area = (uint64_t)m->width * m->height, asked = (uint64_t)width * height;
        uint64_t d = (area > asked ? area - asked : asked - area) +
                     (m->width > width ? m->width - width : width - m->width) +
                     (m->height > height ? m->height - height : height - m->height);
        if (!found || d < best_d || (d == best_d && m->fps > best.fps)) {
            best = *m;
            best_d = d;
            found = 1;
        }
    }
    return best;
}

static void fill_pix(struct v4l2_pix_format* pix, uint32_t fourcc, uint32_t width,
                     uint32_t height) {
    memset(pix, 0, sizeof *pix);
    pix->width = width;
    pix->height = height;
    pix->pixelformat = fourcc;
    pix->field = V4L2_FIELD_NONE;
    pix->bytesperline = fourcc == V4L2_PIX_FMT_YUYV ? width * 2 : 0;
    pix->sizeimage = image_size(fourcc, width, height);
    pix->colorspace = V4L2_COLORSPACE_SRGB;
}

static int do_fmt(struct handle* h, struct v4l2_format* f, int set) {
    if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return fail(EINVAL);
    if (set) {
        if (!prio_ok(h))
            return fail(EBUSY);
        if (atomic_load(&shared->dev[h->dev].busy))
            return fail(EBUSY);
        /* uvcvideo refuses a new format while buffers of the old one exist. */
        if (h->streaming || h->buffer_count > 0 || !acquire(h))
            return fail(EBUSY);
    }
    struct vm_mode m =
        best_mode(h->dev, f->fmt.pix.pixelformat, f->fmt.pix.width, f->fmt.pix.height);
    fill_pix(&f->fmt.pix, m.fourcc, m.width, m.height);
    if (set) {
        pthread_mutex_lock(&table_lock);
        devstate[h->dev].fourcc = m.fourcc;
        devstate[h->dev].width = m.width;
        devstate[h->dev].height = m.height;
        devstate[h->dev].fps = m.fps;
        pthread_mutex_unlock(&table_lock);
    }
    return 0;
}

static int do_parm(struct handle* h, struct v4l2_streamparm* p, int set) {
    if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return fail(EINVAL);
    struct vm_device_state* s = &devstate[h->dev];
    if (set) {
        if (!prio_ok(h) || h->streaming || !acquire(h))
            return fail(EBUSY);
        const struct v4l2_fract t = p->parm.capture.timeperframe;
        const double want =
            (t.numerator && t.denominator) ? (double)t.denominator / t.numerator : 1e9;
        const struct vm_device_config* c = &config.dev[h->dev];
        pthread_mutex_lock(&table_lock);
        uint32_t best = s->fps;
        double best_d = -1;
        for (int i = 0; i < c->mode_count; ++i) {
            const struct vm_mode* m = &c->modes[i];
            if (m->fourcc != s->fourcc || m->width != s->width || m->height != s->height)
                continue;
            const double dd = fabs(m->fps - want);
            if (best_d < 0 || dd < best_d) {
                best = m->fps;
                best_d = dd;
            }
        }
        s->fps = best;
        pthread_mutex_unlock(&table_lock);
    }
    memset(&p->parm, 0, sizeof p->parm);
    p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
    p->parm.capture.timeperframe.numerator = 1;
    p->parm.capture.timeperframe.denominator = s->fps;
    p->parm.capture.readbuffers = 0;
    return 0;
}

/* vb2's answer for memory-mapped buffers. Mappings outlive freed buffers (they are pages of a
 * memfd), hence orphaned buffers; no cache hints, so the non-coherent flag is cleared. */
#define VM_BUF_CAPS (V4L2_BUF_CAP_SUPPORTS_MMAP | V4L2_BUF_CAP_SUPPORTS_ORPHANED_BUFS)

static int do_reqbufs(struct handle* h, struct v4l2_requestbuffers* r) {
    if (r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || r->memory != V4L2_MEMORY_MMAP)
        return fail(EINVAL);
    r->capabilities = VM_BUF_CAPS;
    r->flags = 0;
    memset(r->reserved, 0, sizeof r->reserved);
    if (!prio_ok(h))
        return fail(EBUSY);
    if (atomic_load(&shared->dev[h->dev].busy))
        return fail(EBUSY);
    if (h->streaming || !acquire(h))
        return fail(EBUSY);
    pthread_mutex_lock(&h->lock);
    free_buffers(h);
    pthread_mutex_unlock(&h->lock);
    if (r->count == 0) {
        dismiss(h);
        return 0;
    }
    const uint32_t count = r->count > VM_MAX_BUFFERS ? VM_MAX_BUFFERS : r->count;
    pthread_mutex_lock(&table_lock);
    const uint32_t size =
        image_size(devstate[h->dev].fourcc, devstate[h->dev].width, devstate[h->dev].height);
    pthread_mutex_unlock(&table_lock);
    pthread_mutex_lock(&h->lock);
    const int e = add_buffers(h, count, size);
    if (e)
        free_buffers(h);
    pthread_mutex_unlock(&h->lock);
    if (e)
        return fail(e);
    r->count = count;
    return 0;
}

static int do_create_bufs(struct handle* h, struct v4l2_create_buffers* c) {
    if (c->memory != V4L2_MEMORY_MMAP || c->format.type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return fail(EINVAL);
    pthread_mutex_lock(&h->lock);
    c->index = (uint32_t)h->buffer_count;
    pthread_mutex_unlock(&h->lock);
    c->capabilities = VM_BUF_CAPS;
    c->flags = 0;
    memset(c->reserved, 0, sizeof c->reserved);
    if (!prio_ok(h))
        return fail(EBUSY);
    if (atomic_load(&shared->dev[h->dev].busy) || !acquire(h))
        return fail(EBUSY);
    if (c->count == 0)
        return 0;
    /* uvcvideo takes buffers for any format whose frames fit. */
    pthread_mutex_lock(&table_lock);
    const uint32_t needed =
        image_size(devstate[h->dev].fourcc, devstate[h->dev].width, devstate[h->dev].height);
    pthread_mutex_unlock(&table_lock);
    const uint32_t size = c->format.fmt.pix.sizeimage;
    if (size < needed)
        return fail(EINVAL);
    pthread_mutex_lock(&h->lock);
    const uint32_t room = (uint32_t)(VM_MAX_BUFFERS - h->buffer_count);
    if (room == 0) {
        pthread_mutex_unlock(&h->lock);
        return fail(ENOBUFS);
    }
    const uint32_t count = c->count > room ? room : c->count;
    const int e = add_buffers(h, count, size);
    pthread_mutex_unlock(&h->lock);
    if (e)
        return fail(e);
    c->count = count;
    return 0;
}

static void fill_buffer(struct handle* h, int i, struct v4l2_buffer* b) {
    const struct vm_buffer* vb = &h->buffers[i];
    memset(b, 0, sizeof *b);
    b->index = (uint32_t)i;
    b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b->memory = V4L2_MEMORY_MMAP;
    b->bytesused = vb->bytesused;
    b->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_SOE;
    if (vb->state == BUF_QUEUED || vb->state == BUF_FILLING)
        b->flags |= V4L2_BUF_FLAG_QUEUED;
    if (vb->state == BUF_DONE)
        b->flags |= V4L2_BUF_FLAG_DONE;
    b->field = V4L2_FIELD_NONE;
    b->timestamp = vb->timestamp;
    b->sequence = vb->sequence;
    b->m.offset = (uint32_t)vb->offset;
    b->length = (uint32_t)vb->length;
}

static int check_buffer(struct handle* h, const struct v4l2_buffer* b) {
    return b->type == V4L2_BUF_TYPE_VIDEO_CAPTURE && b->memory == V4L2_MEMORY_MMAP &&
           b->index < (uint32_t)h->buffer_count;
}

static int do_querybuf(struct handle* h, struct v4l2_buffer* b) {
    pthread_mutex_lock(&h->lock);
    int ok = b->type == V4L2_BUF_TYPE_VIDEO_CAPTURE && b->index < (uint32_t)h->buffer_count;
    if (ok)
        fill_buffer(h, (int)b->index, b);
    pthread_mutex_unlock(&h->lock);
    return ok ? 0 : fail(EINVAL);
}

static int do_qbuf(struct handle* h, struct v4l2_buffer* b) {
    if (owned_elsewhere(h))
        return fail(EBUSY);
    pthread_mutex_lock(&h->lock);
    if (!check_buffer(h, b) || h->buffers[b->index].state != BUF_USER) {
        pthread_mutex_unlock(&h->lock);
        return fail(EINVAL);
    }
    const int i = (int)b->index;
    /* A queued buffer holds no frame yet. */
    struct vm_buffer* vb = &h->buffers[i];
    vb->state = BUF_QUEUED;
    vb->bytesused = 0;
    vb->sequence = 0;
    memset(&vb->timestamp, 0, sizeof vb->timestamp);
    h->queued[(h->queued_head + h->queued_count) % VM_MAX_BUFFERS] = i;
    ++h->queued_count;
    fill_buffer(h, i, b);
    pthread_mutex_unlock(&h->lock);
    return 0;
}

/* Under the handle's lock, so that two readers of one descriptor publish in their order; the
 * count of dequeued frames goes with it, so that a report never names a frame it has not
 * counted. */
static void publish_dequeued(struct vm_shared_device* d, uint32_t sequence,
                             const struct picture_params* p) {
    const int values[VM_PICTURE_PARAMS] = {p->brightness,  p->contrast, p->saturation, p->gamma,
                                           p->temperature, p->gain,     p->exposure,   p->focus,
                                           p->pan,         p->tilt};
    atomic_fetch_add(&d->frame_version, 1);
    atomic_store(&d->frame_sequence, sequence);
    for (int k = 0; k < VM_PICTURE_PARAMS; ++k)
        atomic_store(&d->frame_params[k], values[k]);
    atomic_fetch_add(&d->frame_version, 1);
    atomic_fetch_sub(&d->waiting, 1);
    atomic_fetch_add(&d->dequeued, 1);
}

static int nonblocking(int fd) {
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

static int do_dqbuf(int fd, struct handle* h, struct v4l2_buffer* b) {
    if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_MMAP)
        return fail(EINVAL);
    if (owned_elsewhere(h))
        return fail(EBUSY);
    const int no_wait = nonblocking(fd);
    pthread_mutex_lock(&h->lock);
    for (;;) {
        if (handle_dead(h)) {
            pthread_mutex_unlock(&h->lock);
            return fail(ENODEV);
        }
        if (!h->streaming) {
            pthread_mutex_unlock(&h->lock);
            return fail(EINVAL);
        }
        if (h->done_count > 0)
            break;
        if (no_wait) {
            pthread_mutex_unlock(&h->lock);
            return fail(EAGAIN);
        }
        struct timespec until;
        clock_gettime(CLOCK_MONOTONIC, &until);
        timespec_add_ns(&until, 20000000LL);
        pthread_cond_timedwait(&h->cond, &h->lock, &until);
    }
    const int i = h->done[h->done_head];
    h->done_head = (h->done_head + 1) % VM_MAX_BUFFERS;
    --h->done_count;
    h->buffers[i].state = BUF_USER;
    update_ready(h);
    fill_buffer(h, i, b);
    publish_dequeued(&shared->dev[h->dev], b->sequence, &h->buffers[i].params);
    pthread_mutex_unlock(&h->lock);
    return 0;
}

static int do_streamon(struct handle* h, const int* type) {
    if (*type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return fail(EINVAL);
    if (!prio_ok(h) || owned_elsewhere(h))
        return fail(EBUSY);
    pthread_mutex_lock(&h->lock);
    if (h->buffer_count == 0) {
        pthread_mutex_unlock(&h->lock);
        return fail(EINVAL);
    }
    if (h->streaming) {
        pthread_mutex_unlock(&h->lock);
        return 0;
    }
    h->stop = 0;
    h->sequence = 0;
    h->dead_signalled = 0;
    if (pthread_create(&h->thread, NULL, producer, h) != 0) {
        pthread_mutex_unlock(&h->lock);
        return fail(ENOMEM);
    }
    h->streaming = 1;
    atomic_fetch_add(&shared->dev[h->dev].streams, 1);
    pthread_mutex_unlock(&h->lock);
    return 0;
}

static int do_streamoff(struct handle* h, const int* type) {
    if (*type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return fail(EINVAL);
    if (!prio_ok(h) || owned_elsewhere(h))
        return fail(EBUSY);
    stop_streaming(h);
    return 0;
}

/* ---------------------------------------------------------------- controls and events */

static int is_class(const struct vm_control* c) {
    return c->type == V4L2_CTRL_TYPE_CTRL_CLASS;
}

static int control_flags(int dev, const struct vm_control* c) {
    if (is_class(c))
        return V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY;
    int flags = 0;
    if (c->governed_by) {
        const int auto_value = value_of(dev, c->governed_by);
        const int automatic = c->governed_by == V4L2_CID_EXPOSURE_AUTO
                                  ? (auto_value == V4L2_EXPOSURE_AUTO ||
                                     auto_value == V4L2_EXPOSURE_APERTURE_PRIORITY)
                                  : auto_value != 0;
        if (automatic)
            flags |= V4L2_CTRL_FLAG_INACTIVE;
    }
    if (c->type == V4L2_CTRL_TYPE_BOOLEAN || c->type == V4L2_CTRL_TYPE_MENU)
        for (int i = 0; i < VM_CONTROL_COUNT; ++i)
            if (controls[i].governed_by == c->id)
                flags |= V4L2_CTRL_FLAG_UPDATE;
    return flags;
}

static void fill_ctrl_event(int dev, int index, uint32_t changes, struct v4l2_event* ev) {
    const struct vm_control* c = &controls[index];
    memset(ev, 0, sizeof *ev);
    ev->type = V4L2_EVENT_CTRL;
    ev->id = c->id;
    ev->u.ctrl.changes = changes;
    ev->u.ctrl.type = c->type;
    ev->u.ctrl.value64 = is_class(c) ? 0 : value_of(dev, c->id);
    ev->u.ctrl.flags = (uint32_t)control_flags(dev, c);
    ev->u.ctrl.minimum = c->minimum;
    ev->u.ctrl.maximum = c->maximum;
    ev->u.ctrl.step = c->step;
    ev->u.ctrl.default_value = c->def;
    clock_gettime(CLOCK_MONOTONIC, &ev->timestamp);
}

/* Caller holds h->lock. */
static void queue_event(struct handle* h, int index, uint32_t changes) {
    struct vm_subscription* s = &h->subs[index];
    if (!s->active)
        return;
    if (s->pending)
        changes |= s->event.u.ctrl.changes;
    else
        ++h->event_count;
    fill_ctrl_event(h->dev, index, changes, &s->event);
    s->event.sequence = h->event_sequence++;
    s->pending = 1;
    s->order = ++h->event_order;
    update_ready(h);
    pthread_cond_broadcast(&h->cond);
}

/* Control events reach the descriptors of this process; the one that made the change only when
 * it asked for its own changes too. */
static void notify_control(int dev, int index, uint32_t changes, struct handle* source) {
    pthread_mutex_lock(&table_lock);
    for (struct handle* h = handles; h; h = h->next) {
        if (h->dev != dev)
            continue;
        pthread_mutex_lock(&h->lock);
        if (h != source || (h->subs[index].flags & V4L2_EVENT_SUB_FL_ALLOW_FEEDBACK))
            queue_event(h, index, changes);
        pthread_mutex_unlock(&h->lock);
    }
    pthread_mutex_unlock(&table_lock);
}

static int do_subscribe(struct handle* h, const struct v4l2_event_subscription* sub) {
    if (sub->type != V4L2_EVENT_CTRL)
        return fail(EINVAL); /* uvcvideo has control events only */
    const int index = control_index(sub->id);
    if (index < 0)
        return fail(EINVAL);
    pthread_mutex_lock(&h->lock);
    struct vm_subscription* s = &h->subs[index];
    if (!s->active) {
        memset(s, 0, sizeof *s);
        s->active = 1;
        s->flags = sub->flags;
        if ((sub->flags & V4L2_EVENT_SUB_FL_SEND_INITIAL) && !is_class(&controls[index]))
            queue_event(h, index, V4L2_EVENT_CTRL_CH_VALUE | V4L2_EVENT_CTRL_CH_FLAGS);
    }
    pthread_mutex_unlock(&h->lock);
    return 0;
}

static int do_unsubscribe(struct handle* h, const struct v4l2_event_subscription* sub) {
    pthread_mutex_lock(&h->lock);
    for (int i = 0; i < VM_CONTROL_COUNT; ++i) {
        struct vm_subscription* s = &h->subs[i];
        if (!s->active)
            continue;
        if (sub->type != V4L2_EVENT_ALL &&
            (sub->type != V4L2_EVENT_CTRL || sub->id != controls[i].id))
            continue;
        if (s->pending)
            --h->event_count;
        memset(s, 0, sizeof *s);
    }
    update_ready(h);
    pthread_mutex_unlock(&h->lock);
    return 0;
}

static int do_dqevent(int fd, struct handle* h, struct v4l2_event* ev) {
    const int no_wait = nonblocking(fd);
    pthread_mutex_lock(&h->lock);
    while (h->event_count == 0) {
        if (no_wait || handle_dead(h)) {
            pthread_mutex_unlock(&h->lock);
            return fail(no_wait ? ENOENT : ENODEV);
        }
        struct timespec until;
        clock_gettime(CLOCK_MONOTONIC, &until);
        timespec_add_ns(&until, 20000000LL);
        pthread_cond_timedwait(&h->cond, &h->lock, &until);
    }
    int oldest = -1;
    for (int i = 0; i < VM_CONTROL_COUNT; ++i)
        if (h->subs[i].pending && (oldest < 0 || h->subs[i].order < h->subs[oldest].order))
            oldest = i;
    struct vm_subscription* s = &h->subs[oldest];
    *ev = s->event;
    s->pending = 0;
    --h->event_count;
    ev->pending = (uint32_t)h->event_count;
    update_ready(h);
    pthread_mutex_unlock(&h->lock);
    return 0;
}

/* The control a QUERYCTRL or QUERY_EXT_CTRL asks about, by id or as the next one. */
static int find_queried(uint32_t query, int* out) {
    const uint32_t next = V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND;
    int index = -1;
    if (query & next) {
        /* Every control here is a plain one: asking for compound controls only finds none. */
        if ((query & next) == V4L2_CTRL_FLAG_NEXT_COMPOUND)
            return EINVAL;
        const uint32_t after = query & V4L2_CTRL_ID_MASK;
        for (int i = 0; i < VM_CONTROL_COUNT; ++i)
            if (controls[i].id > after && !control_hidden(controls[i].id)) {
                index = i;
                break;
            }
    } else {
        index = control_index(query);
    }
    *out = index;
    return index < 0 ? EINVAL : 0;
}

static int do_queryctrl(struct handle* h, struct v4l2_queryctrl* q) {
    int index;
    const int e = find_queried(q->id, &index);
    if (e)
        return fail(e);
    const struct vm_control* c = &controls[index];
    memset(q, 0, sizeof *q);
    q->id = c->id;
    q->type = c->type;
    snprintf((char*)q->name, sizeof q->name, "%s", c->name);
    q->minimum = c->minimum;
    q->maximum = c->maximum;
    q->step = c->step;
    q->default_value = c->def;
    q->flags = (uint32_t)control_flags(h->dev, c);
    return 0;
}

static int do_query_ext_ctrl(struct handle* h, struct v4l2_query_ext_ctrl* q) {
    int index;
    const int e = find_queried(q->id, &index);
    if (e)
        return fail(e);
    const struct vm_control* c = &controls[index];
    memset(q, 0, sizeof *q);
    q->id = c->id;
    q->type = c->type;
    snprintf(q->name, sizeof q->name, "%s", c->name);
    q->minimum = c->minimum;
    q->maximum = c->maximum;
    q->step = (uint64_t)c->step;
    q->default_value = c->def;
    q->flags = (uint32_t)control_flags(h->dev, c);
    q->elem_size = sizeof(int32_t);
    q->elems = 1;
    return 0;
}

static int do_querymenu(struct v4l2_querymenu* m) {
    const int index = control_index(m->id);
    if (index < 0 || controls[index].type != V4L2_CTRL_TYPE_MENU)
        return fail(EINVAL);
    const char* name = menu_name(m->id, (int32_t)m->index);
    if (!name)
        return fail(EINVAL);
    memset(m->name, 0, sizeof m->name);
    snprintf((char*)m->name, sizeof m->name, "%s", name);
    m->reserved = 0;
    return 0;
}

/* ERANGE outside the range, EINVAL for a missing menu entry; a value between two steps goes to
 * the nearer one, as uvcvideo rounds it. */
static int check_value(const struct vm_control* c, int32_t* v) {
    if (is_class(c))
        return EACCES;
    if (*v < c->minimum || *v > c->maximum)
        return ERANGE;
    if (c->type == V4L2_CTRL_TYPE_MENU)
        return menu_name(c->id, *v) ? 0 : EINVAL;
    const int64_t steps = ((int64_t)*v - c->minimum + c->step / 2) / c->step;
    int64_t rounded = c->minimum + steps * c->step;
    if (rounded > c->maximum)
        rounded -= c->step;
    *v = (int32_t)rounded;
    return 0;
}

/* Stores a checked value and tells the subscribers: the control itself when its value changed,
 * the controls it governs when their inactive flag did. */
static void write_control(struct handle* h, int index, int32_t v) {
    const struct vm_control* c = &controls[index];
    int before[VM_CONTROL_COUNT];
    for (int i = 0; i < VM_CONTROL_COUNT; ++i)
        before[i] = controls[i].governed_by == c->id ? control_flags(h->dev, &controls[i]) : 0;
    const int old = atomic_exchange(&shared->dev[h->dev].value[index], v);
    if (old == v)
        return;
    notify_control(h->dev, index, V4L2_EVENT_CTRL_CH_VALUE, h);
    for (int i = 0; i < VM_CONTROL_COUNT; ++i)
        if (controls[i].governed_by == c->id && control_flags(h->dev, &controls[i]) != before[i])
            notify_control(h->dev, i, V4L2_EVENT_CTRL_CH_FLAGS, h);
}

static int do_g_ctrl(struct handle* h, struct v4l2_control* ctl) {
    const int index = control_index(ctl->id);
    if (index < 0 || is_class(&controls[index]))
        return fail(EINVAL);
    ctl->value = atomic_load(&shared->dev[h->dev].value[index]);
    return 0;
}

static int do_s_ctrl(struct handle* h, struct v4l2_control* ctl) {
    const int index = control_index(ctl->id);
    if (index < 0 || is_class(&controls[index]))
        return fail(EINVAL);
    if (!prio_ok(h))
        return fail(EBUSY);
    int32_t v = ctl->value;
    const int e = check_value(&controls[index], &v);
    if (e)
        return fail(e);
    write_control(h, index, v);
    ctl->value = v;
    return 0;
}

/* The error index rules of the extended controls: a fault found while checking the list sets it
 * to `count` for G and S (nothing was read or written) and to the failing control for TRY. */
static int do_ext_ctrls(struct handle* h, struct v4l2_ext_controls* x, unsigned long request) {
    const int get = request == VIDIOC_G_EXT_CTRLS, try = request == VIDIOC_TRY_EXT_CTRLS;
    const uint32_t which = x->which;
    x->reserved[0] = 0;
    if (x->count > V4L2_CID_MAX_CTRLS)
        return fail(EINVAL);
    x->error_idx = x->count;
    if (which == V4L2_CTRL_WHICH_REQUEST_VAL)
        return fail(EINVAL); /* no media device, no requests */
    if (which == V4L2_CTRL_WHICH_DEF_VAL && !get)
        return fail(EINVAL);
    const int of_class = which != V4L2_CTRL_WHICH_CUR_VAL && which != V4L2_CTRL_WHICH_DEF_VAL;
    if (of_class) {
        int known = 0;
        for (int i = 0; i < VM_CONTROL_COUNT; ++i)
            known |= V4L2_CTRL_ID2WHICH(controls[i].id) == which;
        if (!known)
            return fail(EINVAL);
    }
    if (x->count == 0)
        return 0;
    if (!get && !try && !prio_ok(h))
        return fail(EBUSY);
    for (uint32_t i = 0; i < x->count; ++i) {
        struct v4l2_ext_control* c = &x->controls[i];
        const int index = control_index(c->id);
        int e = 0;
        if (index < 0 || (of_class && V4L2_CTRL_ID2WHICH(c->id) != which))
            e = EINVAL;
        else if (is_class(&controls[index]))
            e = EACCES; /* a class has no value to read or write */
        if (e) {
            x->error_idx = try ? i : x->count;
            return fail(e);
        }
    }
    if (get) {
        for (uint32_t i = 0; i < x->count; ++i) {
            struct v4l2_ext_control* c = &x->controls[i];
            const int index = control_index(c->id);
            c->value = which == V4L2_CTRL_WHICH_DEF_VAL
                           ? controls[index].def
                           : atomic_load(&shared->dev[h->dev].value[index]);
        }
        return 0;
    }
    for (uint32_t i = 0; i < x->count; ++i) {
        struct v4l2_ext_control* c = &x->controls[i];
        int32_t v = c->value;
        const int e = check_value(&controls[control_index(c->id)], &v);
        if (e) {
            x->error_idx = try ? i : x->count;
            return fail(e);
        }
        c->value = v;
    }
    if (!try)
        for (uint32_t i = 0; i < x->count; ++i)
            write_control(h, control_index(x->controls[i].id), x->controls[i].value);
    return 0;
}

static int do_enum_fmt(struct handle* h, struct v4l2_fmtdesc* f) {
    if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return fail(EINVAL);
    const struct vm_device_config* c = &config.dev[h->dev];
    uint32_t seen[VM_MAX_MODES];
    uint32_t n = 0;
    for (int i = 0; i < c->mode_count; ++i) {
        uint32_t k = 0;
        while (k < n && seen[k] != c->modes[i].fourcc)
            ++k;
        if (k == n)
            seen[n++] = c->modes[i].fourcc;
    }
    if (f->index >= n)
        return fail(EINVAL);
    const uint32_t fourcc = seen[f->index];
    const uint32_t index = f->index;
    memset(f, 0, sizeof *f);
    f->index = index;
    f->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f->pixelformat = fourcc;
    if (fourcc == V4L2_PIX_FMT_MJPEG) {
        f->flags = V4L2_FMT_FLAG_COMPRESSED;
        snprintf((char*)f->description, sizeof f->description, "Motion-JPEG");
    } else {
        snprintf((char*)f->description, sizeof f->description, "YUYV 4:2:2");
    }
    return 0;
}

static int do_enum_framesizes(struct handle* h, struct v4l2_frmsizeenum* f) {
    const struct vm_device_config* c = &config.dev[h->dev];
    uint32_t n = 0;
    for (int i = 0; i < c->mode_count; ++i) {
        const struct vm_mode* m = &c->modes[i];
        if (m->fourcc != f->pixel_format)
            continue;
        int repeated = 0;
        for (int j = 0; j < i; ++j)
            if (c->modes[j].fourcc == m->fourcc && c->modes[j].width == m->width &&
                c->modes[j].height == m->height)
                repeated = 1;
        if (repeated)
            continue;
        if (n++ == f->index) {
            f->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            f->discrete.width = m->width;
            f->discrete.height = m->height;
            memset(f->reserved, 0, sizeof f->reserved);
            return 0;
        }
    }
    return fail(EINVAL);
}

static int do_enum_frameintervals(struct handle* h, struct v4l2_frmivalenum* f) {
    const struct vm_device_config* c = &config.dev[h->dev];
    uint32_t n = 0;
    for (int i = 0; i < c->mode_count; ++i) {
        const struct vm_mode* m = &c->modes[i];
        if (m->fourcc != f->pixel_format || m->width != f->width || m->height != f->height)
            continue;
        if (n++ == f->index) {
            f->type = V4L2_FRMIVAL_TYPE_DISCRETE;
            f->discrete.numerator = 1;
            f->discrete.denominator = m->fps;
            memset(f->reserved, 0, sizeof f->reserved);
            return 0;
        }
    }
    return fail(EINVAL);
}

static int known_request(unsigned long request) {
    switch (request) {
        case VIDIOC_QUERYCAP:
        case VIDIOC_ENUM_FMT:
        case VIDIOC_ENUM_FRAMESIZES:
        case VIDIOC_ENUM_FRAMEINTERVALS:
        case VIDIOC_G_FMT:
        case VIDIOC_S_FMT:
        case VIDIOC_TRY_FMT:
        case VIDIOC_G_PARM:
        case VIDIOC_S_PARM:
        case VIDIOC_REQBUFS:
        case VIDIOC_CREATE_BUFS:
        case VIDIOC_QUERYBUF:
        case VIDIOC_QBUF:
        case VIDIOC_DQBUF:
        case VIDIOC_STREAMON:
        case VIDIOC_STREAMOFF:
        case VIDIOC_G_INPUT:
        case VIDIOC_S_INPUT:
        case VIDIOC_ENUMINPUT:
        case VIDIOC_QUERYCTRL:
        case VIDIOC_QUERY_EXT_CTRL:
        case VIDIOC_QUERYMENU:
        case VIDIOC_G_CTRL:
        case VIDIOC_S_CTRL:
        case VIDIOC_G_EXT_CTRLS:
        case VIDIOC_S_EXT_CTRLS:
        case VIDIOC_TRY_EXT_CTRLS:
        case VIDIOC_G_PRIORITY:
        case VIDIOC_S_PRIORITY:
        case VIDIOC_SUBSCRIBE_EVENT:
        case VIDIOC_UNSUBSCRIBE_EVENT:
        case VIDIOC_DQEVENT:
            return 1;
        default:
            return 0;
    }
}

static int device_ioctl(int fd, struct handle* h, unsigned long request, void* arg) {
    if (handle_dead(h))
        return fail(ENODEV);
    /* What the kernel answers itself, before any driver sees the call. */
    if (request == FIONBIO || request == FIOASYNC || request == FIOCLEX || request == FIONCLEX)
        return real_ioctl(fd, request, arg);
    if (!known_request(request))
        return fail(ENOTTY);
    if (!arg)
        return fail(EFAULT);
    const struct vm_device_config* c = &config.dev[h->dev];
    switch (request) {
        case VIDIOC_QUERYCAP: {
            struct v4l2_capability* cap = arg;
            memset(cap, 0, sizeof *cap);
            snprintf((char*)cap->driver, sizeof cap->driver, "uvcvideo");
            snprintf((char*)cap->card, sizeof cap->card, "%s", c->card);
            char port[VM_PORT_SIZE];
            usb_port(h->dev, port);
            sysfs_bus_info(port, (char*)cap->bus_info, sizeof cap->bus_info);
            cap->version = (6u << 16) | (1u << 8);
            cap->device_caps =
                V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
            cap->capabilities = cap->device_caps | V4L2_CAP_META_CAPTURE | V4L2_CAP_DEVICE_CAPS;
            return 0;
        }
        case VIDIOC_ENUM_FMT:
            return do_enum_fmt(h, arg);
        case VIDIOC_ENUM_FRAMESIZES:
            return do_enum_framesizes(h, arg);
        case VIDIOC_ENUM_FRAMEINTERVALS:
            return do_enum_frameintervals(h, arg);
        case VIDIOC_G_FMT: {
            struct v4l2_format* f = arg;
            if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
                return fail(EINVAL);
            pthread_mutex_lock(&table_lock);
            const struct vm_device_state s = devstate[h->dev];
            pthread_mutex_unlock(&table_lock);
            fill_pix(&f->fmt.pix, s.fourcc, s.width, s.height);
            return 0;
        }
        case VIDIOC_S_FMT:
            return do_fmt(h, arg, 1);
        case VIDIOC_TRY_FMT:
            return do_fmt(h, arg, 0);
        case VIDIOC_G_PARM:
            return do_parm(h, arg, 0);
        case VIDIOC_S_PARM:
            return do_parm(h, arg, 1);
        case VIDIOC_REQBUFS:
            return do_reqbufs(h, arg);
        case VIDIOC_CREATE_BUFS:
            return do_create_bufs(h, arg);
        case VIDIOC_QUERYBUF:
            return do_querybuf(h, arg);
        case VIDIOC_QBUF:
            return do_qbuf(h, arg);
        case VIDIOC_DQBUF:
            return do_dqbuf(fd, h, arg);
        case VIDIOC_STREAMON:
            return do_streamon(h, arg);
        case VIDIOC_STREAMOFF:
            return do_streamoff(h, arg);
        case VIDIOC_G_INPUT:
            *(int*)arg = 0;
            return 0;
        case VIDIOC_S_INPUT:
            if (!prio_ok(h))
                return fail(EBUSY);
            return *(const int*)arg == 0 ? 0 : fail(EINVAL);
        case VIDIOC_ENUMINPUT: {
            struct v4l2_input* in = arg;
            if (in->index != 0)
                return fail(EINVAL);
            memset(in, 0, sizeof *in);
            snprintf((char*)in->name, sizeof in->name, "Camera 1");
            in->type = V4L2_INPUT_TYPE_CAMERA;
            return 0;
        }
        case VIDIOC_QUERYCTRL:
            return do_queryctrl(h, arg);
        case VIDIOC_QUERY_EXT_CTRL:
            return do_query_ext_ctrl(h, arg);
        case VIDIOC_QUERYMENU:
            return do_querymenu(arg);
        case VIDIOC_G_CTRL:
            return do_g_ctrl(h, arg);
        case VIDIOC_S_CTRL:
            return do_s_ctrl(h, arg);
        case VIDIOC_G_EXT_CTRLS:
        case VIDIOC_S_EXT_CTRLS:
        case VIDIOC_TRY_EXT_CTRLS:
            return do_ext_ctrls(h, arg, request);
        case VIDIOC_G_PRIORITY:
            pthread_mutex_lock(&table_lock);
            *(uint32_t*)arg = highest_prio(h->dev);
            pthread_mutex_unlock(&table_lock);
            return 0;
        case VIDIOC_S_PRIORITY:
            return do_s_priority(h, arg);
        case VIDIOC_SUBSCRIBE_EVENT:
            return do_subscribe(h, arg);
        case VIDIOC_UNSUBSCRIBE_EVENT:
            return do_unsubscribe(h, arg);
        case VIDIOC_DQEVENT:
            return do_dqevent(fd, h, arg);
        default:
            return fail(ENOTTY);
    }
}

/* ---------------------------------------------------------------- commands */

static int device_for_name(const char* name) {
    for (int i = 0; i < config.device_count; ++i)
        if (config.dev[i].present && !strcmp(config.dev[i].name, name))
            return i;
    return -1;
}

static int is_our_node(int dev) {
    struct stat st;
    return stat(config.dev[dev].node, &st) == 0 && S_ISCHR(st.st_mode) &&
           major(st.st_rdev) == VM_VIDEO_MAJOR && minor(st.st_rdev) == config.dev[dev].minor;
}

/* ---------------------------------------------------------------- sysfs */

/* Where this process sees the run's mount namespace: "" from inside it, /proc/PID/root of a
 * process in it from outside. 0 when the run has no sysfs view (or it has ended). */
static int sysfs_root(char* out, size_t size) {
    char path[600];
    snprintf(path, sizeof path, "%s/sysfs", config.dir);
    FILE* f = fopen(path, "re");
    if (!f)
        return 0;
    long pid = 0;
    char ns[128] = "";
    const int fields = fscanf(f, "pid %ld ns %127s", &pid, ns);
    fclose(f);
    if (fields != 2)
        return 0;
    char link[128];
    ssize_t n = readlink("/proc/self/ns/mnt", link, sizeof link - 1);
    if (n > 0) {
        link[n] = 0;
        if (!strcmp(link, ns)) {
            out[0] = 0;
            return 1;
        }
    }
    snprintf(path, sizeof path, "/proc/%ld/ns/mnt", pid);
    n = readlink(path, link, sizeof link - 1);
    if (n <= 0)
        return 0;
    link[n] = 0;
    if (strcmp(link, ns) != 0)
        return 0;
    snprintf(out, size, "/proc/%ld/root", pid);
    return 1;
}

struct usb_strings {
    char port[VM_PORT_SIZE];
    char serial[VM_SERIAL_SIZE];
};

static struct sysfs_identity identity_of(int dev, struct usb_strings* keep) {
    struct vm_shared_device* d = &shared->dev[dev];
    usb_lock(d);
    memcpy(keep->port, d->port, sizeof keep->port);
    memcpy(keep->serial, d->serial, sizeof keep->serial);
    usb_unlock(d);
    keep->port[sizeof keep->port - 1] = 0;
    keep->serial[sizeof keep->serial - 1] = 0;
    struct sysfs_identity id = {
        .minor = config.dev[dev].minor,
        .vendor = atomic_load(&d->vendor),
        .product = atomic_load(&d->product),
        .devnum = atomic_load(&d->devnum),
        .port = keep->port,
        .serial = keep->serial,
        .product_name = config.dev[dev].card,
        .manufacturer = "virtual-microscope",
    };
    return id;
}

/* Lays (present) or removes the device's entries, if the run has a sysfs view. */
static int sysfs_follow(int dev, int present, char* reply, size_t reply_size) {
    char root[64];
    if (!sysfs_root(root, sizeof root))
        return 0;
    struct usb_strings keep;
    const struct sysfs_identity id = identity_of(dev, &keep);
    return present ? sysfs_lay(root, &id, reply, reply_size)
                   : sysfs_remove(root, &id, reply, reply_size);
}

/* Inside the run's fresh mount namespace, before COMMAND starts: the view, the entries of every
 * plugged device, and a note where the namespace can be found from outside. */
static int sysfs_setup(char* reply, size_t reply_size) {
    int e = sysfs_cover(reply, reply_size);
    for (int i = 0; !e && i < config.device_count; ++i) {
        if (!config.dev[i].present || atomic_load(&shared->dev[i].unplugged))
            continue;
        struct usb_strings keep;
        const struct sysfs_identity id = identity_of(i, &keep);
        e = sysfs_lay("", &id, reply, reply_size);
    }
    if (e)
        return e;
    char link[128], path[600], temp[640];
    const ssize_t n = readlink("/proc/self/ns/mnt", link, sizeof link - 1);
    if (n <= 0)
        return errno;
    link[n] = 0;
    /* The shell that started this check becomes COMMAND and holds the namespace. */
    snprintf(path, sizeof path, "%s/sysfs", config.dir);
    snprintf(temp, sizeof temp, "%s.%ld", path, (long)getpid());
    FILE* f = fopen(temp, "we");
    if (!f)
        return errno;
    fprintf(f, "pid %ld ns %s\n", (long)getppid(), link);
    if (fclose(f) != 0 || rename(temp, path) != 0)
        return errno;
    return 0;
}

/* Runs one command of the fault control interface. Returns 0 on success; the reply (or the
 * reason of a failure) goes into `reply`. */
EXPORT int virtual_microscope_command(const char* command, char* reply, size_t reply_size) {
    char scratch[8];
    if (!reply || reply_size == 0) {
        reply = scratch;
        reply_size = sizeof scratch;
    }
    reply[0] = 0;
    if (!ready()) {
        snprintf(reply, reply_size, "not running under the virtual microscope launcher");
        return 1;
    }
    char words[4][64] = {{0}};
    int n = command ? sscanf(command, "%63s %63s %63s %63s", words[0], words[1], words[2], words[3])
                    : 0;
    if (n <= 0) {
        snprintf(reply, reply_size, "empty command");
        return 1;
    }
    /* A trailing device name picks the device; the microscope is the default. */
    int dev = device_for_name("microscope");
    if (n > 1 && device_for_name(words[n - 1]) >= 0)
        dev = device_for_name(words[--n]);
    else if (n > 1 && (!strcmp(words[n - 1], "webcam") || !strcmp(words[n - 1], "microscope"))) {
        snprintf(reply, reply_size, "no %s in this run", words[n - 1]);
        return 1;
    }
    if (dev < 0) {
        snprintf(reply, reply_size, "no such device in this run");
        return 1;
    }
    struct vm_shared_device* d = &shared->dev[dev];
    const char* cmd = words[0];
    const char* arg = n > 1 ? words[1] : "";
    int on = !strcmp(arg, "on") || !strcmp(arg, "1");
    int off = !strcmp(arg, "off") || !strcmp(arg, "0");

    if (!strcmp(cmd, "stall") && n == 1) {
        atomic_store(&d->stalled, 1);
        /* A frame already in the making is finished first: once this returns, every frame the
         * device will deliver before resume is made. Bounded, in case a producer died. */
        for (int i = 0; i < 10000 && atomic_load(&d->making) > 0; ++i) {
            struct timespec t = {0, 1000000};
            nanosleep(&t, NULL);
        }
    } else if (!strcmp(cmd, "resume") && n == 1) {
        atomic_store(&d->stalled, 0);
    } else if (!strcmp(cmd, "unplug") && n == 1) {
        if (!atomic_exchange(&d->unplugged, 1))
            atomic_fetch_add(&d->generation, 1);
        /* As the kernel does it: the sysfs entries go before udev removes the node. */
        if (sysfs_follow(dev, 0, reply, reply_size) != 0)
            return 1;
        /* The flag first: whoever notices the node vanish must already find it dead. */
        if (is_our_node(dev) && unlink(config.dev[dev].node) != 0) {
            snprintf(reply, reply_size, "unlink %s: %s", config.dev[dev].node, strerror(errno));
            return 1;
        }
    } else if (!strcmp(cmd, "plug") && n == 1) {
        /* A device plugged in again gets a new address on its bus, and its sysfs entries exist
         * before udev makes the node. */
        if (atomic_load(&d->unplugged))
            atomic_store(&d->devnum, atomic_fetch_add(&shared->next_devnum, 1));
        if (sysfs_follow(dev, 1, reply, reply_size) != 0)
            return 1;
        atomic_store(&d->unplugged, 0);
        /* The flag first: a program that sees the node appear opens it at once. */
        if (!is_our_node(dev) && mknod(config.dev[dev].node, S_IFCHR | 0660,
                                       makedev(VM_VIDEO_MAJOR, config.dev[dev].minor)) != 0) {
            snprintf(reply, reply_size, "mknod %s: %s", config.dev[dev].node, strerror(errno));
            atomic_store(&d->unplugged, 1);
            return 1;
        }
        chmod(config.dev[dev].node, 0660);
    } else if (!strcmp(cmd, "busy") && n == 2 && (on || off)) {
        atomic_store(&d->busy, on);
    } else if (!strcmp(cmd, "deny") && n == 2 && (on || off)) {
        atomic_store(&d->denied, on);
    } else if (!strcmp(cmd, "damage") && n == 2) {
        int kind = -1;
        for (int k = 0; k < (int)(sizeof damage_names / sizeof *damage_names); ++k)
            if (!strcmp(arg, damage_names[k]))
                kind = k;
        if (on)
            kind = DAMAGE_ORDER;
        else if (off)
            kind = DAMAGE_NONE;
        if (kind < 0) {
            snprintf(reply, reply_size, "damage takes order, garbage, size, on or off");
            return 1;
        }
        atomic_store(&d->damaged, kind);
    } else if (!strcmp(cmd, "huffman") && n == 2 && (on || off)) {
        atomic_store(&d->no_huffman, off);
    } else if (!strcmp(cmd, "reset") && n == 1) {
        reset_controls(d);
    } else if (!strcmp(cmd, "stage") && n == 3 && config.dev[dev].start_stage) {
        /* "stage PAN TILT": the stage's position in micrometres, as the two controls set it. */
        char* end1;
        char* end2;
        const long pan = strtol(words[1], &end1, 10), tilt = strtol(words[2], &end2, 10);
        if (*end1 || *end2 || pan < -VM_STAGE_PAN || pan > VM_STAGE_PAN || tilt < -VM_STAGE_TILT ||
            tilt > VM_STAGE_TILT) {
            snprintf(reply, reply_size, "stage: PAN within ±%d, TILT within ±%d micrometres",
                     VM_STAGE_PAN, VM_STAGE_TILT);
            return 1;
        }
        atomic_store(&d->value[control_slot(V4L2_CID_PAN_ABSOLUTE)], (int)pan);
        atomic_store(&d->value[control_slot(V4L2_CID_TILT_ABSOLUTE)], (int)tilt);
    } else if ((!strcmp(cmd, "usb-id") || !strcmp(cmd, "serial") || !strcmp(cmd, "port")) &&
               n == 2) {
        unsigned vendor = 0, product = 0;
        char tail;
        if (!strcmp(cmd, "usb-id") &&
            (sscanf(arg, "%4x:%4x%c", &vendor, &product, &tail) != 2 || strlen(arg) != 9)) {
            snprintf(reply, reply_size, "usb-id wants VVVV:PPPP in hexadecimal, not %s", arg);
            return 1;
        }
        if (!strcmp(cmd, "port") && !sysfs_port_valid(arg)) {
            snprintf(reply, reply_size, "port wants a USB port path such as 1-2 or 3-1.4, not %s",
                     arg);
            return 1;
        }
        /* A different identity is a different device on the bus: the old entries go, and, while
         * plugged in, the new ones appear at once under a new address. */
        const int plugged = !atomic_load(&d->unplugged);
        if (plugged && sysfs_follow(dev, 0, reply, reply_size) != 0)
            return 1;
        if (vendor || product) {
            atomic_store(&d->vendor, vendor);
            atomic_store(&d->product, product);
        }
        usb_lock(d);
        if (!strcmp(cmd, "port"))
            snprintf(d->port, sizeof d->port, "%s", arg);
        else if (!strcmp(cmd, "serial"))
            /* "-" is no serial at all, as "status" shows it. */
            snprintf(d->serial, sizeof d->serial, "%s", strcmp(arg, "-") ? arg : "");
        usb_unlock(d);
        if (plugged) {
            atomic_store(&d->devnum, atomic_fetch_add(&shared->next_devnum, 1));
            if (sysfs_follow(dev, 1, reply, reply_size) != 0)
                return 1;
        }
    } else if (!strcmp(cmd, "sysfs-setup") && n == 1) {
        const int e = sysfs_setup(reply, reply_size);
        if (e) {
            if (!reply[0])
                snprintf(reply, reply_size, "sysfs view: %s", strerror(e));
            return 1;
        }
    } else if (!strcmp(cmd, "counters") && n == 1) {
        snprintf(reply, reply_size, "produced=%llu dequeued=%llu overwritten=%llu dropped=%llu\n",
                 (unsigned long long)atomic_load(&d->produced),
                 (unsigned long long)atomic_load(&d->dequeued),
                 (unsigned long long)atomic_load(&d->overwritten),
                 (unsigned long long)atomic_load(&d->dropped));
    } else if (!strcmp(cmd, "frame") && n == 1) {
        unsigned version;
        unsigned long long sequence;
        int values[VM_PICTURE_PARAMS];
        /* A writer killed half-way would leave the version odd: the wait is bounded. */
        int tries = 0;
        do {
            while (((version = atomic_load(&d->frame_version)) & 1u) && ++tries < 100000)
                sched_yield();
            sequence = atomic_load(&d->frame_sequence);
            for (int k = 0; k < VM_PICTURE_PARAMS; ++k)
                values[k] = atomic_load(&d->frame_params[k]);
        } while (atomic_load(&d->frame_version) != version && ++tries < 100000);
        int at = snprintf(reply, reply_size, "dequeued=%llu sequence=%llu",
                          (unsigned long long)atomic_load(&d->dequeued), sequence);
        /* Pan and tilt only where there is a stage. */
        const int shown = config.dev[dev].start_stage ? VM_PICTURE_PARAMS : 8;
        for (int k = 0; k < shown && at > 0 && (size_t)at < reply_size; ++k)
            at += snprintf(reply + at, reply_size - (size_t)at, " %s=%d", picture_param_names[k],
                           values[k]);
        if (at > 0 && (size_t)at < reply_size)
            snprintf(reply + at, reply_size - (size_t)at, " waiting=%d\n",
                     atomic_load(&d->waiting));
    } else if (!strcmp(cmd, "status") && n == 1) {
        struct usb_strings keep;
        const struct sysfs_identity id = identity_of(dev, &keep);
        char root[64];
        snprintf(reply, reply_size,
                 "node=%s card=%s unplugged=%d stalled=%d busy=%d denied=%d damage=%s "
                 "streaming=%d usb=%04x:%04x port=%s serial=%s sysfs=%s\n",
                 config.dev[dev].node, config.dev[dev].card, atomic_load(&d->unplugged),
                 atomic_load(&d->stalled), atomic_load(&d->busy), atomic_load(&d->denied),
                 damage_names[atomic_load(&d->damaged)], atomic_load(&d->streams), id.vendor,
                 id.product, id.port, id.serial[0] ? id.serial : "-",
                 sysfs_root(root, sizeof root) ? "on" : "off");
    } else {
        snprintf(reply, reply_size, "unknown command: %s", command);
        return 1;
    }
    return 0;
}

/* The ctl command runs a tiny program with this library preloaded and the command in the
 * environment; the command runs here, before that program's main. */
__attribute__((constructor)) static void on_load(void) {
    resolve_real();
    const char* command = getenv("VIRTUAL_MICROSCOPE_COMMAND");
    if (!command)
        return;
    char reply[512];
    const int rc = virtual_microscope_command(command, reply, sizeof reply);
    if (reply[0]) {
        FILE* out = rc ? stderr : stdout;
        fputs(reply, out);
        if (reply[strlen(reply) - 1] != '\n')
            fputc('\n', out);
        fflush(out);
    }
    _exit(rc ? 1 : 0);
}

/* ---------------------------------------------------------------- interposed calls */

static int mode_arg(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, int) : 0;
}

EXPORT int open(const char* path, int flags, ...) {
    resolve_real();
    va_list ap;
    va_start(ap, flags);
    const int mode = mode_arg(flags, ap);
    va_end(ap);
    const int dev = device_for_path(path);
    if (dev >= 0 && !atomic_load(&shared->dev[dev].unplugged))
        return open_device(dev, flags);
    return real_open(path, flags, mode);
}

EXPORT int open64(const char* path, int flags, ...) {
    resolve_real();
    va_list ap;
    va_start(ap, flags);
    const int mode = mode_arg(flags, ap);
    va_end(ap);
    const int dev = device_for_path(path);
    if (dev >= 0 && !atomic_load(&shared->dev[dev].unplugged))
        return open_device(dev, flags);
    return real_open64(path, flags, mode);
}

EXPORT int __open_2(const char* path, int flags) {
    resolve_real();
    const int dev = device_for_path(path);
    if (dev >= 0 && !atomic_load(&shared->dev[dev].unplugged))
        return open_device(dev, flags);
    return real___open_2(path, flags);
}

EXPORT int __open64_2(const char* path, int flags) {
    resolve_real();
    const int dev = device_for_path(path);
    if (dev >= 0 && !atomic_load(&shared->dev[dev].unplugged))
        return open_device(dev, flags);
    return real___open64_2(path, flags);
}

EXPORT int openat(int dirfd, const char* path, int flags, ...) {
    resolve_real();
    va_list ap;
    va_start(ap, flags);
    const int mode = mode_arg(flags, ap);
    va_end(ap);
    const int dev = device_for_path(path);
    if (dev >= 0 && !atomic_load(&shared->dev[dev].unplugged))
        return open_device(dev, flags);
    return real_openat(dirfd, path, flags, mode);
}

EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
    resolve_real();
    va_list ap;
    va_start(ap, flags);
    const int mode = mode_arg(flags, ap);
    va_end(ap);
    const int dev = device_for_path(path);
    if (dev >= 0 && !atomic_load(&shared->dev[dev].unplugged))
        return open_device(dev, flags);
    return real_openat64(dirfd, path, flags, mode);
}

EXPORT int __openat_2(int dirfd, const char* path, int flags) {
    resolve_real();
    const int dev = device_for_path(path);
    if (dev >= 0 && !atomic_load(&shared->dev[dev].unplugged))
        return open_device(dev, flags);
    return real___openat_2(dirfd, path, flags);
}

EXPORT int __openat64_2(int dirfd, const char* path, int flags) {
    resolve_real();
    const int dev = device_for_path(path);
    if (dev >= 0 && !atomic_load(&shared->dev[dev].unplugged))
        return open_device(dev, flags);
    return real___openat64_2(dirfd, path, flags);
}

EXPORT int close(int fd) {
    resolve_real();
    struct handle* h = NULL;
    if (fd >= 0 && fd < VM_FD_LIMIT)
        h = atomic_exchange(&fdtab[fd], NULL);
    const int rc = real_close(fd);
    if (h)
        handle_release(h);
    return rc;
}

static int adopt_dup(int newfd, struct handle* h) {
    if (newfd < 0)
        return newfd;
    if (newfd >= VM_FD_LIMIT) {
        real_close(newfd);
        return fail(EMFILE);
    }
    atomic_fetch_add(&h->refs, 1);
    struct handle* old = atomic_exchange(&fdtab[newfd], h);
    if (old)
        handle_release(old);
    return newfd;
}

EXPORT int dup(int fd) {
    resolve_real();
    struct handle* h = handle_for(fd);
    const int nfd = real_dup(fd);
    return h ? adopt_dup(nfd, h) : nfd;
}

EXPORT int dup2(int fd, int fd2) {
    resolve_real();
    struct handle* h = handle_for(fd);
    if (fd == fd2)
        return real_dup2(fd, fd2);
    struct handle* old = handle_for(fd2);
    const int nfd = real_dup2(fd, fd2);
    if (nfd >= 0 && old && !h) {
        if (atomic_exchange(&fdtab[fd2], NULL) == old)
            handle_release(old);
    }
    return h ? adopt_dup(nfd, h) : nfd;
}

EXPORT int dup3(int fd, int fd2, int flags) {
    resolve_real();
    struct handle* h = handle_for(fd);
    struct handle* old = handle_for(fd2);
    const int nfd = real_dup3(fd, fd2, flags);
    if (nfd >= 0 && old && !h) {
        if (atomic_exchange(&fdtab[fd2], NULL) == old)
            handle_release(old);
    }
    return h ? adopt_dup(nfd, h) : nfd;
}

/* No read() I/O (no V4L2_CAP_READWRITE): the driver answers EINVAL, and the socket behind the
 * descriptor must not be read by anyone else. */
EXPORT ssize_t read(int fd, void* buf, size_t n) {
    resolve_real();
    if (handle_for(fd))
        return fail(EINVAL);
    return real_read(fd, buf, n);
}

EXPORT ssize_t __read_chk(int fd, void* buf, size_t n, size_t size) {
    resolve_real();
    if (handle_for(fd))
        return fail(EINVAL);
    return real___read_chk ? real___read_chk(fd, buf, n, size) : real_read(fd, buf, n);
}

EXPORT ssize_t write(int fd, const void* buf, size_t n) {
    resolve_real();
    if (handle_for(fd))
        return fail(EINVAL);
    return real_write(fd, buf, n);
}

EXPORT int ioctl(int fd, unsigned long request, ...) {
    resolve_real();
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    struct handle* h = handle_for(fd);
    if (h)
        return device_ioctl(fd, h, request, arg);
    return real_ioctl(fd, request, arg);
}

/* As vb2 maps a buffer: the offset that QUERYBUF gave, at most the buffer's length, shared. */
static void* device_mmap(struct handle* h, void* addr, size_t len, int prot, int flags,
                         long long offset) {
    if (handle_dead(h)) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    pthread_mutex_lock(&h->lock);
    const int memfd = h->memfd;
    int found = -1;
    for (int i = 0; i < h->buffer_count; ++i)
        if ((long long)h->buffers[i].offset == offset && len > 0 && len <= h->buffers[i].length)
            found = i;
    pthread_mutex_unlock(&h->lock);
    if (memfd < 0 || found < 0 || !(flags & MAP_SHARED) || !(prot & PROT_READ)) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    return real_mmap(addr, len, prot, flags, memfd, (off_t)offset);
}

EXPORT void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset) {
    resolve_real();
    struct handle* h = handle_for(fd);
    if (h)
        return device_mmap(h, addr, len, prot, flags, offset);
    return real_mmap(addr, len, prot, flags, fd, offset);
}

EXPORT void* mmap64(void* addr, size_t len, int prot, int flags, int fd, off64_t offset) {
    resolve_real();
    struct handle* h = handle_for(fd);
    if (h)
        return device_mmap(h, addr, len, prot, flags, offset);
    return real_mmap64(addr, len, prot, flags, fd, offset);
}

/* The descriptor is a socket; callers must see the character device they opened. */
static int device_stat(struct handle* h, struct stat* st) {
    if (handle_dead(h))
        return fail(ENODEV);
    *st = h->node_stat;
    return 0;
}

EXPORT int fstat(int fd, struct stat* st) {
    resolve_real();
    struct handle* h = handle_for(fd);
    return h ? device_stat(h, st) : real_fstat(fd, st);
}

EXPORT int fstat64(int fd, struct stat64* st) {
    resolve_real();
    struct handle* h = handle_for(fd);
    return h ? device_stat(h, (struct stat*)st) : real_fstat64(fd, st);
}

EXPORT int __fxstat(int ver, int fd, struct stat* st) {
    resolve_real();
    struct handle* h = handle_for(fd);
    if (h)
        return device_stat(h, st);
    /* Only a compatibility symbol in newer glibc, where dlsym may not find it. */
    return real___fxstat ? real___fxstat(ver, fd, st) : real_fstat(fd, st);
}

EXPORT int __fxstat64(int ver, int fd, struct stat64* st) {
    resolve_real();
    struct handle* h = handle_for(fd);
    if (h)
        return device_stat(h, (struct stat*)st);
    return real___fxstat64 ? real___fxstat64(ver, fd, st) : real_fstat64(fd, st);
}

EXPORT int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
    resolve_real();
    struct handle* h = (!*path && (flags & AT_EMPTY_PATH)) ? handle_for(dirfd) : NULL;
    return h ? device_stat(h, st) : real_fstatat(dirfd, path, st, flags);
}

EXPORT int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
    resolve_real();
    struct handle* h = (!*path && (flags & AT_EMPTY_PATH)) ? handle_for(dirfd) : NULL;
    return h ? device_stat(h, (struct stat*)st) : real_fstatat64(dirfd, path, st, flags);
}

EXPORT int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* stx) {
    resolve_real();
    struct handle* h = (!*path && (flags & AT_EMPTY_PATH)) ? handle_for(dirfd) : NULL;
    if (!h)
        return real_statx(dirfd, path, flags, mask, stx);
    struct stat st;
    if (device_stat(h, &st) != 0)
        return -1;
    memset(stx, 0, sizeof *stx);
    stx->stx_mask = STATX_BASIC_STATS;
    stx->stx_mode = (uint16_t)st.st_mode;
    stx->stx_nlink = (uint32_t)st.st_nlink;
    stx->stx_uid = st.st_uid;
    stx->stx_gid = st.st_gid;
    stx->stx_ino = st.st_ino;
    stx->stx_blksize = (uint32_t)st.st_blksize;
    stx->stx_rdev_major = major(st.st_rdev);
    stx->stx_rdev_minor = minor(st.st_rdev);
    stx->stx_dev_major = major(st.st_dev);
    stx->stx_dev_minor = minor(st.st_dev);
    stx->stx_atime.tv_sec = st.st_atim.tv_sec;
    stx->stx_mtime.tv_sec = st.st_mtim.tv_sec;
    stx->stx_ctime.tv_sec = st.st_ctim.tv_sec;
    return 0;
}
