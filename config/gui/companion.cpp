/*
 * Keeps one shared set of hooks and sends the splash and missing-package calls through them. An
 * empty hook means the call does nothing or, for a missing package, shows a plain information box.
 */
#include "config/gui/companion.h"

#include "config/servercontrol.h"
#include "server/questions.h"

namespace parvex {

CompanionHooks& Companions() {
    // A function-local static, built empty on the first call and shared by every later caller.
    static CompanionHooks hooks;
    return hooks;
}

void ShowSplashScreen() {
    if (Companions().showSplash) Companions().showSplash();
}

void HideSplashScreen() {
    if (Companions().hideSplash) Companions().hideSplash();
}

void ShowMissingComponent(QWidget* parent, Questions& questions, const MissingComponent& component) {
    if (Companions().showMissingComponent) return Companions().showMissingComponent(parent, component);
    QString text = component.text;
    // The page link is added only when the component has one.
    if (!component.pageUrl.isEmpty()) text += "\n\nDownload instructions: " + component.pageUrl;
    questions.ShowInformation(parent, component.title, text);
}

}  // namespace parvex
