// parleyvane-server: the chat server without a window, on QtCore alone, for hosting as a
// service. It takes the options of "Parleyvane --headless".

#include "servermain.h"

int main(int argc, char** argv) {
    return headlessMain(argc, argv);
}
