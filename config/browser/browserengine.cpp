/*
 * Sets what Qt WebEngine reads at start-up: no sandbox when running as root, no GPU under the
 * offscreen platform, and shared OpenGL contexts. Environment values that are already set are
 * kept.
 */
#include "config/browser/browserengine.h"

#include <QCoreApplication>
#include <QtGlobal>

#include <unistd.h>

namespace parvex {

void PrepareBrowserEngine() {
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == "offscreen" &&
        qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

}  // namespace parvex
