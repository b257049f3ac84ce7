/* The sysfs side of the virtual microscope: what a program that identifies a video node through
 * /sys finds there (the uevent under /sys/dev/char, the class entry under
 * /sys/class/video4linux and a USB device chain with its ids, serial and port).
 *
 * sysfs itself cannot be written and cannot be the lower layer of an overlay, so the launcher
 * runs the command in a mount namespace of its own, where sysfs_cover() lays small tmpfs folders
 * over the three places that change (their real entries are copied in as the same symbolic links
 * or bound back in place, so the other devices of the machine stay visible). Entries are then
 * laid and removed as the device is plugged and unplugged, from inside the namespace (root "")
 * or from outside through a process that lives in it (root "/proc/PID/root").
 */
#pragma once

#include <stddef.h>

struct sysfs_identity {
    unsigned minor;           /* of the video node, character device 81:minor */
    unsigned vendor, product; /* USB ids */
    unsigned devnum;          /* USB device number on its bus */
    const char* port;         /* port path: "1-2", "3-1.4" */
    const char* serial;
    const char* product_name; /* the USB product string, also the video node's name */
    const char* manufacturer;
};

/* In a fresh mount namespace: makes every mount private (recursively) and lays the tmpfs folders.
 * 0 on success, otherwise an errno with the reason in `why`. */
int sysfs_cover(char* why, size_t size);

/* The entries of one device below `root`; laying again replaces them. */
int sysfs_lay(const char* root, const struct sysfs_identity* id, char* why, size_t size);
int sysfs_remove(const char* root, const struct sysfs_identity* id, char* why, size_t size);

/* "B-P[.P...]" with numbers from 1 to 127 (buses) and 1 to 31 (ports), at most 6 levels deep. */
int sysfs_port_valid(const char* port);

/* VIDIOC_QUERYCAP's bus_info for a device on that port, as uvcvideo forms it. */
void sysfs_bus_info(const char* port, char* out, size_t size);
