#include "console/Sondrel.h"

int main(int argc, char** argv) {
    return SondrelMain(argc, argv);
}
