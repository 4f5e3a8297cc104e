/* Preloaded into ser2net by the tests (LD_PRELOAD). A pseudo-terminal has no
 * modem lines, so ser2net could never set RTS on one and never acknowledge
 * the client's RTS commands: this library answers the modem-line ioctls on
 * pseudo-terminal descriptors from lines of its own, and records each change
 * and each write to the device with the monotonic clock in the file named by
 * $SHIM_LOG, one line each:
 *   <seconds>.<nanoseconds> MSET|MBIS|MBIC <bits>   modem lines set, raised, cleared
 *   <seconds>.<nanoseconds> WRITE <count>           bytes handed to the device
 * Every other call goes to the C library unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static int lines = TIOCM_DSR | TIOCM_CTS | TIOCM_CD;

static int IsPty(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        return 0;
    }
    const unsigned major = major(st.st_rdev);
    return major >= 136 && major <= 143;
}

static void Record(const char* what, long value) {
    const char* path = getenv("SHIM_LOG");
    if (path == NULL) {
        return;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[128];
    const int n = snprintf(line, sizeof line, "%lld.%09ld %s %ld\n", (long long)now.tv_sec,
                           now.tv_nsec, what, value);
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || n <= 0) {
        return;
    }
    /* One write per line: O_APPEND keeps lines whole. */
    if (write(fd, line, (size_t)n) != n) {
        /* nothing to do about a full disk here */
    }
    close(fd);
}

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    static int (*real)(int, unsigned long, ...) = NULL;
    if (real == NULL) {
        *(void**)&real = dlsym(RTLD_NEXT, "ioctl");
    }
    if (arg != NULL && IsPty(fd)) {
        int* bits = (int*)arg;
        switch (request) {
        case TIOCMGET:
            *bits = lines;
            return 0;
        case TIOCMSET:
            lines = *bits;
            Record("MSET", lines);
            return 0;
        case TIOCMBIS:
            lines |= *bits;
            Record("MBIS", *bits);
            return 0;
        case TIOCMBIC:
            lines &= ~*bits;
            Record("MBIC", *bits);
            return 0;
        case TIOCSERGETLSR:
            *bits = TIOCSER_TEMT;
            return 0;
        default:
            break;
        }
    }
    return real(fd, request, arg);
}

ssize_t write(int fd, const void* data, size_t count) {
    static ssize_t (*real)(int, const void*, size_t) = NULL;
    if (real == NULL) {
        *(void**)&real = dlsym(RTLD_NEXT, "write");
    }
    const ssize_t n = real(fd, data, count);
    if (n > 0 && IsPty(fd)) {
        Record("WRITE", (long)n);
    }
    return n;
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
    static ssize_t (*real)(int, const struct iovec*, int) = NULL;
    if (real == NULL) {
        *(void**)&real = dlsym(RTLD_NEXT, "writev");
    }
    const ssize_t n = real(fd, iov, count);
    if (n > 0 && IsPty(fd)) {
        Record("WRITE", (long)n);
    }
    return n;
}
