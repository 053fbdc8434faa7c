#include <QApplication>
#include <cstdio>

#include "PMain.h"
#include "clientcommandline.h"

// The chat client: one window; the command line only answers --help and --version.
int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    if (const std::optional<QString> text = clientCommandLineText(arguments)) {
        std::fputs(text->toLocal8Bit().constData(), stdout);
        return 0;
    }
    QApplication app(argc, argv);
    TForm1 form;
    form.show();
    return QApplication::exec();
}
