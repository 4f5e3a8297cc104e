// Only the kernel's termios2 definitions here: <termios.h> must not be included
// in this file.
#include "serial/LineTermios.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace {

// Fetches the whole structure, so callers change the bits they mean to and write the rest back as
// it was.
bool Get(int fd, termios2& t) {
    return ioctl(fd, TCGETS2, &t) == 0;
}
// TCSETS2 acts at once, without waiting for pending output. Success does not prove that the driver
// took every setting, hence the read-back in ApplyLine.
bool Set(int fd, const termios2& t) {
    return ioctl(fd, TCSETS2, &t) == 0;
}

// Changes only the structure in memory; nothing reaches the line until Set. Rate and character
// format are not touched, which MakeLineRaw relies on.
void Raw(termios2& t) {
    // Each of these would alter, drop or act on received bytes: with ICRNL left on, 0x0D would
    // arrive as 0x0A.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &=
        ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | TOSTOP);
    // Settings left behind by whatever used the port before: no flow control,
    // and no hang-up on close, so RTS stays asserted (board listening) after
    // the last close.
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | HUPCL);
    // CLOCAL ignores the carrier line, so a device that does not drive it is not taken for hung
    // up.
    t.c_cflag |= CREAD | CLOCAL;
    // A blocking read returns as soon as one byte is there, with no timer.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

// Any size other than 5, 6 or 7 gives 8 bits.
tcflag_t DataBits(std::uint8_t byteSize) {
    switch (byteSize) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

} // namespace

bool MakeLineRaw(int fd) {
    termios2 t{};
    if (!Get(fd, t)) {
        return false;
    }
    Raw(t);
    return Set(fd, t);
}

std::uint32_t ApplyLine(int fd, const LineSettings& line) {
    termios2 t{};
    // Rate 0 is refused before the line is touched, as 0 is also the failure result.
    if (line.baud == 0 || !Get(fd, t)) {
        return 0;
    }
    Raw(t);
    // These fields must be emptied first: CS7 or-ed onto an old CS8 would still read as CS8.
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | PARODD |
                                        CMSPAR | CSTOPB);
    // BOTHER makes the driver take the rates from c_ispeed and c_ospeed as plain numbers, so
    // 250000 works as well as 9600.
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT) | DataBits(line.byteSize);
    // Parity codes: 0 none, 1 odd, 2 even, 3 mark, 4 space.
    switch (line.parity) {
    case 1:
        t.c_cflag |= PARENB | PARODD;
        break;
    case 2:
        t.c_cflag |= PARENB;
        break;
    // CMSPAR fixes the parity bit: at 1 with PARODD, at 0 without it.
    case 3:
        t.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case 4:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    // Stop-bit codes: 0 one, 1 one and a half (two here), 2 two.
    if (line.stopBits != 0) {
        t.c_cflag |= CSTOPB;
    }
    t.c_ispeed = line.baud;
    t.c_ospeed = line.baud;
    if (!Set(fd, t)) {
        return 0;
    }
    // The driver may settle on another rate than the one asked for, so the result comes from a
    // fresh read, and the caller can compare.
    termios2 back{};
    if (!Get(fd, back)) {
        return 0;
    }
    return back.c_ospeed;
}

std::optional<LineReadBack> ReadLine(int fd) {
    termios2 t{};
    if (!Get(fd, t)) {
        return std::nullopt;
    }
    LineReadBack r;
    r.inputBaud = t.c_ispeed;
    r.outputBaud = t.c_ospeed;
    // CSIZE is a field of two bits, so it is compared as a whole.
    switch (t.c_cflag & CSIZE) {
    case CS5:
        r.dataBits = 5;
        break;
    case CS6:
        r.dataBits = 6;
        break;
    case CS7:
        r.dataBits = 7;
        break;
    default:
        r.dataBits = 8;
        break;
    }
    // Says only that parity is on, not which sort.
    r.parity = (t.c_cflag & PARENB) != 0;
    r.twoStopBits = (t.c_cflag & CSTOPB) != 0;
    r.hardwareFlow = (t.c_cflag & CRTSCTS) != 0;
    r.softwareFlow = (t.c_iflag & (IXON | IXOFF | IXANY)) != 0;
    r.hangUpOnClose = (t.c_cflag & HUPCL) != 0;
    r.receiverOn = (t.c_cflag & CREAD) != 0;
    r.ignoreModemCtl = (t.c_cflag & CLOCAL) != 0;
    r.canonical = (t.c_lflag & ICANON) != 0;
    r.echo = (t.c_lflag & ECHO) != 0;
    r.outputProcessing = (t.c_oflag & OPOST) != 0;
    r.inputTranslation = (t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP)) != 0;
    return r;
}
