#include "catalogue.h"
#include "tavrelle.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    fix_resource_paths();
    Tavrelle window;
    window.show();
    return app.exec();
}
