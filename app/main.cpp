#include "console/Sondrel.h"

#include <csignal>

int main(int argc, char** argv) {
    // A file that reaches the file-size limit (ulimit -f) fails its write
    // with EFBIG, which a capture, Save Log As and the profile's save report;
    // the signal would instead end the console on the spot.
    std::signal(SIGXFSZ, SIG_IGN);
    return SondrelMain(argc, argv);
}
