#include "console/Sondrel.h"

int main(int argc, char** argv) {
    return RunSondrel(argc, argv);
}
