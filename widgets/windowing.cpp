/*
 * Tells code without widgets whether the application object is a QApplication.
 */
#include "widgets/windowing.h"

#include <QCoreApplication>

namespace parvex {

bool GuiAvailable() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && app->inherits("QApplication");
}

}  // namespace parvex
