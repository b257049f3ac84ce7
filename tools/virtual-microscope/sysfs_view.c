/* The sysfs view of the virtual microscope; see sysfs_view.h. */
#include "sysfs_view.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

/* The emulated host controller, a platform device like the kernel's own dummy_hcd. */
#define HOST_NAME "virtual-microscope.0"
/* Relative to /sys and without a leading slash, because the paths built from it are used in two
   ways: appended to "<root>/sys/" to reach a folder, and appended to "../../" as the target of a
   symbolic link. */
#define HOST_DIR "devices/platform/" HOST_NAME

/* snprintf for paths: a path too long for PATH_MAX is cut and then simply not found. */
__attribute__((format(printf, 3, 4))) static int fmt_to(char* out, size_t size, const char* fmt,
                                                        ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(out, size, fmt, ap);
    va_end(ap);
    /* The length the whole text would have needed, not the length stored, so a result of at least
       `size` means it was cut; device_path relies on this. */
    return n;
}

/* Writes the formatted reason followed by the text of `e` into `why`, then returns the error so
   that callers can write `return failure(...)`. `why` may be NULL or of size 0, in which case just
   the code is passed on. */
static int failure(char* why, size_t size, int e, const char* fmt, ...) {
    if (why && size) {
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(why, size, fmt, ap);
        va_end(ap);
        /* When the reason alone already fills the buffer there is no room for the error text, and
           `size - n` would wrap around as an unsigned number. */
        if (n >= 0 && (size_t)n < size)
            fmt_to(why + n, size - (size_t)n, ": %s", strerror(e));
    }
    /* An errno of 0 becomes EIO, so a failure never looks like success to a caller that tests for
       nonzero. */
    return e ? e : EIO;
}

/* ---------------------------------------------------------------- covering */

static void copy_links(int from, const char* to) {
    /* On success the stream owns `from` and closedir closes it; on failure it is still ours to
       close. Either way the caller must not use the descriptor again. */
    DIR* d = fdopendir(from);
    if (!d) {
        close(from);
        return;
    }
    struct dirent* e;
    while ((e = readdir(d))) {
        char text[PATH_MAX], dst[PATH_MAX];
        /* readlinkat fails on anything that is not a symbolic link, so ".", "..", folders and
           files drop out here without a test of their own. It does not terminate the text, hence
           the byte kept free for the 0. */
        const ssize_t n = readlinkat(dirfd(d), e->d_name, text, sizeof text - 1);
        if (n <= 0)
            continue;
        text[n] = 0;
        fmt_to(dst, sizeof dst, "%s/%s", to, e->d_name);
        if (symlink(text, dst) != 0) { /* a name we already laid ourselves */
        }
    }
    closedir(d);
}

/* A copy of the folder `from` (a descriptor, closed here) at `to`: folders, files and symbolic
 * links. For the emulated controller of an enclosing run only, a tmpfs tree of a few kB. */
static void copy_tree(int from, const char* to) {
    DIR* d = fdopendir(from);
    if (!d) {
        close(from);
        return;
    }
    struct dirent* e;
    while ((e = readdir(d))) {
        /* Without this test the recursion below would enter the folder itself and its parent again
           and again. */
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        char dst[PATH_MAX];
        fmt_to(dst, sizeof dst, "%s/%s", to, e->d_name);
        struct stat st;
        /* Links must be seen as links: sysfs links lead to other parts of the tree, and following
           them would copy those parts or run in circles. */
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            char text[PATH_MAX];
            const ssize_t n = readlinkat(dirfd(d), e->d_name, text, sizeof text - 1);
            if (n > 0) {
                text[n] = 0;
                if (symlink(text, dst) != 0) {
                }
            }
        } else if (S_ISDIR(st.st_mode)) {
            /* The folder is opened before its copy is made, so one that cannot be read leaves no
               empty copy behind. copy_tree takes over `sub` and closes it; it is closed here only
               when mkdir failed. */
            const int sub = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (sub >= 0 && mkdir(dst, st.st_mode & 07777) == 0)
                copy_tree(sub, dst);
            else if (sub >= 0)
                close(sub);
        } else if (S_ISREG(st.st_mode)) {
            const int in = openat(dirfd(d), e->d_name, O_RDONLY | O_CLOEXEC);
            /* O_EXCL keeps a file that already exists at the destination from being overwritten;
               `out` is then negative and the copy loop does not run. */
            const int out = open(dst, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
            char buffer[4096];
            ssize_t n;
            while (in >= 0 && out >= 0 && (n = read(in, buffer, sizeof buffer)) > 0)
                if (write(out, buffer, (size_t)n) != n)
                    break;
            if (in >= 0)
                close(in);
            if (out >= 0)
                close(out);
        }
    }
    closedir(d);
}

/* Lays a tmpfs over `target` that shows what was there: symbolic links are copied (their targets
 * are relative, so they still lead into the real tree), folders and files are bound back. The
 * folder named `copied`, if any, gets copies of its links instead, so that entries can be added
 * to it. */
static int cover(const char* target, const char* copied, char* why, size_t size) {
    /* This has to happen before the mount: afterwards the path leads to the empty tmpfs, and this
       descriptor is what still reaches the real entries. */
    const int real = open(target, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (real < 0)
        return failure(why, size, errno, "open %s", target);
    if (mount("virtual-microscope", target, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
              "mode=0755,size=4m") != 0) {
        const int e = errno;
        close(real);
        return failure(why, size, e, "mount tmpfs on %s", target);
    }
    /* The stream gets a duplicate because closedir closes the descriptor it was given, while
       `real` itself is needed for the lookups and for the /proc/self/fd path. A failed dup gives
       -1, which fdopendir rejects, so both failures end in the branch below. */
    DIR* d = fdopendir(dup(real));
    if (!d) {
        const int e = errno;
        /* Takes the tmpfs off again, so that a failed cover() leaves the target as it was.
           sysfs_cover counts on this when it undoes its work. */
        umount2(target, MNT_DETACH);
        close(real);
        return failure(why, size, e, "read %s", target);
    }
    struct dirent* e;
    while ((e = readdir(d))) {
        const char* name = e->d_name;
        if (!strcmp(name, ".") || !strcmp(name, ".."))
            continue;
        char dst[PATH_MAX], src[PATH_MAX];
        fmt_to(dst, sizeof dst, "%s/%s", target, name);
        struct stat st;
        /* An entry that cannot be examined is left out of the view instead of failing the whole
           cover; the same goes for the other per-entry failures in this loop. */
        if (fstatat(real, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            char text[PATH_MAX];
            const ssize_t n = readlinkat(real, name, text, sizeof text - 1);
            if (n > 0) {
                text[n] = 0;
                if (symlink(text, dst) != 0) {
                }
            }
            continue;
        }
        /* A bind mount would show the real sysfs folder, in which nothing can be created. A plain
           tmpfs folder holding copies of the links looks the same and accepts new entries. */
        if (S_ISDIR(st.st_mode) && copied && !strcmp(name, copied)) {
            const int sub = openat(real, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (mkdir(dst, 0755) == 0 && sub >= 0)
                copy_links(sub, dst);
            else if (sub >= 0)
                close(sub);
            continue;
        }
        /* The controller of an enclosing run (a launcher started inside another run's command)
         * is copied, not bound: bound, this run's entries would be laid into the outer run's
         * own tree (the same port) and taken out of it again, and the outer command would lose
         * its device's entries. */
        if (S_ISDIR(st.st_mode) && !strcmp(target, "/sys/devices/platform") &&
            !strcmp(name, HOST_NAME)) {
            const int sub = openat(real, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (sub >= 0 && mkdir(dst, 0755) == 0)
                copy_tree(sub, dst);
            else if (sub >= 0)
                close(sub);
            continue;
        }
        /* A bind mount needs an existing mount point of the same kind, so an empty folder is made
           for a folder and an empty file for anything else. */
        if (S_ISDIR(st.st_mode)) {
            if (mkdir(dst, 0755) != 0)
                continue;
        } else {
            const int fd = open(dst, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
            if (fd < 0)
                continue;
            close(fd);
        }
        /* Through the descriptor opened before the tmpfs went on top, the only way left to the
         * covered entry. */
        fmt_to(src, sizeof src, "/proc/self/fd/%d/%s", real, name);
        /* MS_REC brings along whatever is mounted below the entry, which a plain bind would leave
           out. */
        if (mount(src, dst, NULL, MS_BIND | MS_REC, NULL) != 0) {
            /* An empty stand-in would tell lies about the entry; better none. */
            if (S_ISDIR(st.st_mode))
                rmdir(dst);
            else
                unlink(dst);
        }
    }
    closedir(d);
    /* The bind mounts hold their own references to the real entries, so they stay after the
       descriptor is closed. */
    close(real);
    return 0;
}

/* Covers the three folders in turn, and either all of them end up covered or none. Private mounts
   come first, since a tmpfs laid on a shared mount would also appear in the namespaces that share
   it. */
int sysfs_cover(char* why, size_t size) {
    /* Nothing done here may reach the machine's own view, whatever the caller set up. */
    if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0)
        return failure(why, size, errno, "make the mounts private");
    static const char* const targets[] = {"/sys/class", "/sys/dev/char", "/sys/devices/platform"};
    /* `covered` counts the targets whose tmpfs is in place, and is also the index of the one being
       worked on. */
    int covered = 0, rc = 0;
    for (; covered < 3; ++covered) {
        rc = cover(targets[covered], covered == 0 ? "video4linux" : NULL, why, size);
        if (rc)
            break;
        /* A machine without any video node may have no such class folder. It is made here because
           sysfs_lay refuses to work without it; EEXIST is the usual case where cover() has already
           copied it. */
        if (covered == 0 && mkdir("/sys/class/video4linux", 0755) != 0 && errno != EEXIST) {
            rc = failure(why, size, errno, "mkdir /sys/class/video4linux");
            /* The tmpfs on /sys/class is already in place at this point, so it must be counted for
               the loop below to take it off. After a failed cover() the count stays, because that
               call has removed its own: a failure on the second target leaves 1, and just
               /sys/class is unmounted. */
            ++covered;
            break;
        }
    }
    /* Half a view would mislead: without all of it, the real /sys again. */
    if (rc)
        while (covered-- > 0)
            umount2(targets[covered], MNT_DETACH);
    return rc;
}

/* ---------------------------------------------------------------- entries */

int sysfs_port_valid(const char* port) {
    if (!port || !*port)
        return 0;
    const char* p = port;
    char* end;
    /* A number too large for long is returned as LONG_MAX, so the range test rejects overflow as
       well. */
    const long bus = strtol(p, &end, 10);
    if (end == p || bus < 1 || bus > 127 || *end != '-')
        return 0;
    int levels = 0;
    p = end + 1;
    for (;;) {
        /* strtol would also accept spaces, a sign or leading zeros; asking for a digit from 1 to 9
           first excludes them. It also rejects "1-" and "1-2.", where `p` stands on the
           terminating 0. */
        if (*p < '1' || *p > '9')
            return 0;
        const long n = strtol(p, &end, 10);
        /* Each number is one level: "1-2.4.1" has three, and a seventh number is refused. */
        if (n < 1 || n > 31 || ++levels > 6)
            return 0;
        if (!*end)
            return 1;
        if (*end != '.')
            return 0;
        p = end + 1;
    }
}

/* Takes the part after the dash: "1-2.4" gives "usb-virtual-microscope.0-2.4". The port is not
   validated here; NULL or a text without a dash is treated as port 1. */
void sysfs_bus_info(const char* port, char* out, size_t size) {
    const char* dash = port ? strchr(port, '-') : NULL;
    fmt_to(out, size, "usb-%s-%s", HOST_NAME, dash ? dash + 1 : "1");
}

/* Writes one attribute file, creating or truncating it, and returns 0 or an errno. The folder must
   exist already. */
__attribute__((format(printf, 3, 4))) static int put(const char* dir, const char* name,
                                                     const char* fmt, ...) {
    char path[PATH_MAX];
    fmt_to(path, sizeof path, "%s/%s", dir, name);
    FILE* f = fopen(path, "we");
    if (!f)
        return errno;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(f, fmt, ap);
    va_end(ap);
    /* The short texts sit in the stream's buffer until it is closed, so a full tmpfs shows up here
       and not at vfprintf. */
    return fclose(f) == 0 ? 0 : errno;
}

/* A folder that already exists counts as success, which lets devices share the folders above them.
   Just one level is made, so callers must go from the top down. */
static int make_dir(const char* path) {
    return mkdir(path, 0755) == 0 || errno == EEXIST ? 0 : errno;
}

/* Attributes of a USB device as the kernel shows them (the ones programs read). */
static int put_usb_device(const char* dir, unsigned bus, unsigned devnum, const char* devpath,
                          unsigned vendor, unsigned product, unsigned device_class,
                          const char* manufacturer, const char* product_name, const char* serial) {
    /* In this chain the first error is kept and every later put is skipped, so the value returned
       belongs to the write that failed. */
    int e = 0;
    e = e ? e : put(dir, "idVendor", "%04x\n", vendor);
    e = e ? e : put(dir, "idProduct", "%04x\n", product);
    e = e ? e : put(dir, "bcdDevice", "0100\n");
    e = e ? e : put(dir, "busnum", "%u\n", bus);
    e = e ? e : put(dir, "devnum", "%u\n", devnum);
    e = e ? e : put(dir, "devpath", "%s\n", devpath);
    e = e ? e : put(dir, "speed", "480\n");
    e = e ? e : put(dir, "version", " 2.00\n");
    e = e ? e : put(dir, "bDeviceClass", "%02x\n", device_class);
    e = e ? e : put(dir, "bNumConfigurations", "1\n");
    e = e ? e : put(dir, "bConfigurationValue", "1\n");
    e = e ? e : put(dir, "manufacturer", "%s\n", manufacturer);
    e = e ? e : put(dir, "product", "%s\n", product_name);
    /* With no serial the file is absent, not empty. */
    if (serial && *serial)
        e = e ? e : put(dir, "serial", "%s\n", serial);
    /* Each bus takes a block of 128 minors and device numbers start at 1: bus 1 device 91 gives
       90, bus 2 device 1 gives 128. TYPE is in decimal, so class 0xef with its subclass 2 and
       protocol 1 reads 239/2/1, while a hub reads 9/0/0. The 100 in PRODUCT repeats bcdDevice
       above and has to change with it. */
    e = e ? e
          : put(dir, "uevent",
                "MAJOR=189\nMINOR=%u\nDEVNAME=bus/usb/%03u/%03u\nDEVTYPE=usb_device\n"
                "DRIVER=usb\nPRODUCT=%x/%x/100\nTYPE=%u/%u/%u\nBUSNUM=%03u\nDEVNUM=%03u\n",
                (bus - 1) * 128 + devnum - 1, bus, devnum, vendor, product, device_class,
                device_class == 0xef ? 2 : 0, device_class == 0xef ? 1 : 0, bus, devnum);
    return e;
}

/* Makes the interface folder inside the device folder and fills it. `number` and `subclass` appear
   in single files as well as inside modalias and uevent, and the copies must agree. */
static int put_interface(const char* dir, const char* name, unsigned number, unsigned subclass,
                         const struct sysfs_identity* id) {
    char path[PATH_MAX];
    fmt_to(path, sizeof path, "%s/%s", dir, name);
    int e = make_dir(path);
    e = e ? e : put(path, "bInterfaceClass", "0e\n");
    e = e ? e : put(path, "bInterfaceSubClass", "%02x\n", subclass);
    e = e ? e : put(path, "bInterfaceProtocol", "00\n");
    e = e ? e : put(path, "bInterfaceNumber", "%02x\n", number);
    e = e ? e : put(path, "bAlternateSetting", " 0\n");
    e = e ? e : put(path, "interface", "%s\n", id->product_name);
    /* The fixed part dcEFdsc02dp01 describes the parent device and matches the class 0xef that
       sysfs_lay gives it; d0100 matches its bcdDevice. */
    e = e ? e
          : put(path, "modalias", "usb:v%04Xp%04Xd0100dcEFdsc02dp01ic0Eisc%02Xip00in%02X\n",
                id->vendor, id->product, subclass, number);
    /* The same ids are written in two styles: PRODUCT in lower case without padding, MODALIAS in
       upper case with four digits, so 0x5e3 is "5e3" in one and "05E3" in the other. INTERFACE is
       decimal, 14 being the 0e of bInterfaceClass. */
    e = e ? e
          : put(path, "uevent",
                "DEVTYPE=usb_interface\nDRIVER=uvcvideo\nPRODUCT=%x/%x/100\nTYPE=239/2/1\n"
                "INTERFACE=14/%u/"
                "0\nMODALIAS=usb:v%04Xp%04Xd0100dcEFdsc02dp01ic0Eisc%02Xip00in%02X\n",
                id->vendor, id->product, subclass, id->vendor, id->product, subclass, number);
    return e;
}

/* The device's folder below the host, relative to /sys, and its hubs on the way. */
static int device_path(const char* port, char* out, size_t size) {
    /* The check also guarantees the dash that the code below looks up without testing for NULL. */
    if (!sysfs_port_valid(port))
        return EINVAL;
    const unsigned bus = (unsigned)strtoul(port, NULL, 10);
    int n = fmt_to(out, size, HOST_DIR "/usb%u", bus);
    const char* dash = strchr(port, '-');
    /* "1-2.4.1" lies in usb1/1-2/1-2.4/1-2.4.1 */
    for (const char* p = dash + 1;; ++p) {
        if (*p == '.' || !*p) {
            /* Every component is the port text from its start up to `p`, so the dots at offsets 3
               and 5 and the end at 7 of "1-2.4.1" give "1-2", "1-2.4" and "1-2.4.1". */
            n += fmt_to(out + n, size - (size_t)n, "/%.*s", (int)(p - port), port);
            if (!*p)
                break;
        }
    }
    return (size_t)n < size ? 0 : ENAMETOOLONG;
}

/* Called by nftw for each entry. FTW_DP marks a folder whose contents have been visited already.
   Returning 0 keeps the walk going even when an entry could not be removed. */
static int remove_entry(const char* path, const struct stat* st, int type, struct FTW* ftw) {
    (void)st;
    (void)ftw;
    if (type == FTW_DP)
        rmdir(path);
    else
        unlink(path);
    return 0;
}

static void remove_tree(const char* path) {
    /* FTW_DEPTH visits contents before their folder, as rmdir needs it empty. FTW_PHYS keeps the
       walk from following links: "subsystem" in a node's folder leads to the class folder, where
       other devices have their entries. A path that does not exist simply ends the walk. */
    nftw(path, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

/* Uses just the minor and the port of `id`, which must be the ones the device was laid with.
   Entries that are already gone are no error, so it can be called before the first lay. The host
   and the hubs on the way stay for other devices, but anything laid below this device's own port
   goes with it. */
int sysfs_remove(const char* root, const struct sysfs_identity* id, char* why, size_t size) {
    char rel[PATH_MAX], path[PATH_MAX];
    fmt_to(path, sizeof path, "%s/sys/class/video4linux/video%u", root, id->minor);
    unlink(path);
    fmt_to(path, sizeof path, "%s/sys/dev/char/81:%u", root, id->minor);
    unlink(path);
    /* The two links are found by minor alone, so they are removed even when the port turns out to
       be invalid. */
    if (device_path(id->port, rel, sizeof rel) != 0)
        return failure(why, size, EINVAL, "bad port %s", id->port ? id->port : "");
    fmt_to(path, sizeof path, "%s/sys/%s", root, rel);
    remove_tree(path);
    return 0;
}

/* Works from the top down: host, root hub, hubs on the way, device, interfaces, video node, and
   the links last, so that the class and char entries appear when what they point to is complete.
   On an error the entries laid so far stay until sysfs_remove or another lay. */
int sysfs_lay(const char* root, const struct sysfs_identity* id, char* why, size_t size) {
    char rel[PATH_MAX], path[PATH_MAX];
    int e = device_path(id->port, rel, sizeof rel);
    if (e)
        return failure(why, size, e, "bad port %s", id->port ? id->port : "");
    fmt_to(path, sizeof path, "%s/sys/class/video4linux", root);
    struct stat st;
    /* The class folder is not created here; sysfs_cover has to have run in the namespace that
       `root` leads to. */
    if (stat(path, &st) != 0)
        return failure(why, size, errno, "no sysfs view (%s)", path);

    /* The host controller and its root hub, once; the hubs on the way, once each. */
    const unsigned bus = (unsigned)strtoul(id->port, NULL, 10);
    fmt_to(path, sizeof path, "%s/sys/" HOST_DIR, root);
    e = make_dir(path);
    char uevent[PATH_MAX];
    fmt_to(uevent, sizeof uevent, "%s/uevent", path);
    /* The folder may be there from an earlier device, so the file itself is tested to decide
       whether it still has to be written. */
    if (!e && access(uevent, F_OK) != 0)
        e = put(path, "uevent",
                "DRIVER=virtual-microscope\nMODALIAS=platform:virtual-microscope\n");
    fmt_to(path, sizeof path, "%s/sys/" HOST_DIR "/usb%u", root, bus);
    /* An existing folder is taken as a finished root hub and left alone, since other devices may
       be using it. */
    if (!e && access(path, F_OK) != 0) {
        e = make_dir(path);
        e = e ? e
              : put_usb_device(path, bus, 1, "0", 0x1d6b, 0x0002, 0x09, "Linux virtual-microscope",
                               "Virtual USB Host Controller", HOST_NAME);
    }
    /* "1-2.4" hangs below the hub on 1-2: a hub is a device on a shorter port path. */
    const char* dash = strchr(id->port, '-');
    unsigned level = 0;
    /* Just a dot marks a hub: "1-2.4.1" yields "1-2" and then "1-2.4", while the last component is
       the device itself. The shorter path comes first, so make_dir finds the parent in place. */
    for (const char* p = dash + 1; !e && *p; ++p) {
        if (*p != '.')
            continue;
        char hub[64], hub_rel[PATH_MAX];
        fmt_to(hub, sizeof hub, "%.*s", (int)(p - id->port), id->port);
        e = device_path(hub, hub_rel, sizeof hub_rel);
        fmt_to(path, sizeof path, "%s/sys/%s", root, hub_rel);
        if (!e && access(path, F_OK) != 0) {
            e = make_dir(path);
            /* The part after the dash is the hub's devpath, "2" for "1-2". The NULL serial means
               that a hub has no serial file. */
            e = e ? e
                  : put_usb_device(path, bus, 90 + ++level, strchr(hub, '-') + 1, 0x05e3, 0x0608,
                                   0x09, "GenesysLogic", "USB2.0 Hub", NULL);
        }
    }
    if (e)
        return failure(why, size, e, "lay the USB hubs of %s", id->port);

    /* The device itself, afresh. */
    sysfs_remove(root, id, NULL, 0);
    char device[PATH_MAX];
    fmt_to(device, sizeof device, "%s/sys/%s", root, rel);
    /* Starting from a new folder matters because put only writes files: a serial from an earlier
       identity would remain if the new one has none. */
    e = make_dir(device);
    e = e ? e
          : put_usb_device(device, bus, id->devnum, dash + 1, id->vendor, id->product, 0xef,
                           id->manufacturer, id->product_name, id->serial);
    e = e ? e : put(device, "bNumInterfaces", " 2\n");
    char name[80];
    fmt_to(name, sizeof name, "%s:1.0", id->port);
    /* The two interfaces of a USB video device: number 0 with subclass 1 is the control interface,
       number 1 with subclass 2 the streaming one. The video node is laid below the first. */
    e = e ? e : put_interface(device, name, 0, 1, id);
    fmt_to(name, sizeof name, "%s:1.1", id->port);
    e = e ? e : put_interface(device, name, 1, 2, id);
    if (e)
        return failure(why, size, e, "lay %s", device);

    char video[PATH_MAX];
    fmt_to(video, sizeof video, "%s/%s:1.0/video4linux", device, id->port);
    /* mkdir makes one level at a time, so the video4linux folder has to come before the node's
       folder inside it. */
    e = make_dir(video);
    fmt_to(video, sizeof video, "%s/%s:1.0/video4linux/video%u", device, id->port, id->minor);
    e = e ? e : make_dir(video);
    /* The same major and minor name the link under /sys/dev/char, which is how a program gets from
       a device node to this folder. */
    e = e ? e : put(video, "dev", "81:%u\n", id->minor);
    e = e ? e : put(video, "index", "0\n");
    e = e ? e : put(video, "name", "%s\n", id->product_name);
    e = e ? e : put(video, "uevent", "MAJOR=81\nMINOR=%u\nDEVNAME=video%u\n", id->minor, id->minor);
    if (e)
        return failure(why, size, e, "lay %s", video);

    /* The links, relative as the kernel makes them. */
    char target[PATH_MAX], link[PATH_MAX];
    /* Counted from the folder that holds the link: the three steps leave videoN, video4linux and
       the interface folder, arriving in the device folder, from where the interface is named
       again. */
    fmt_to(target, sizeof target, "../../../%s:1.0", id->port);
    fmt_to(link, sizeof link, "%s/device", video);
    if (symlink(target, link) != 0)
        e = errno;
    /* From the node's folder back up to /sys: one step per component of its path. */
    char up[PATH_MAX] = "";
    char node_rel[PATH_MAX];
    fmt_to(node_rel, sizeof node_rel, "%s/%s:1.0/video4linux/video%u", rel, id->port, id->minor);
    /* For port "1-2" node_rel has eight components and therefore seven slashes, giving seven
       steps; the "../" put in front of `up` below adds the eighth. Each hub on the way adds one
       more of each. */
    for (const char* p = node_rel; *p; ++p)
        if (*p == '/')
            strncat(up, "../", sizeof up - strlen(up) - 1);
    fmt_to(target, sizeof target, "../%sclass/video4linux", up);
    fmt_to(link, sizeof link, "%s/subsystem", video);
    if (!e && symlink(target, link) != 0)
        e = errno;
    /* Both /sys/class/video4linux and /sys/dev/char lie two levels below /sys, so the same target
       serves both links. */
    fmt_to(target, sizeof target, "../../%s", node_rel);
    fmt_to(link, sizeof link, "%s/sys/class/video4linux/video%u", root, id->minor);
    /* symlink does not replace an existing name; the sysfs_remove call above has cleared both this
       name and the one under /sys/dev/char. */
    if (!e && symlink(target, link) != 0)
        e = errno;
    fmt_to(link, sizeof link, "%s/sys/dev/char/81:%u", root, id->minor);
    if (!e && symlink(target, link) != 0)
        e = errno;
    if (e)
        return failure(why, size, e, "link video%u", id->minor);
    return 0;
}
