#include <QApplication>

#include "PMain.h"

// The chat client: one window, no command line, no settings.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TForm1 form;
    form.show();
    return QApplication::exec();
}
