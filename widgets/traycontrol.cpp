/*
 * Drives a notification-area icon that exists only when the desktop has a tray. Setters keep each
 * value in a field and pass it on only where an icon (or, for the default item, a menu) exists, so
 * getters still answer without one. Icon activations reach Click and DoubleClick, which respect
 * Enabled; a double-click runs OnDblClick and then the default item.
 */
#include "widgets/traycontrol.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QWidget>

namespace parvex {

TTrayControl::TTrayControl(QObject* parent) : QObject(parent) {
    // Without a tray, icon_ stays null, and each later use checks it.
    if (!Available()) return;
    icon_ = new QSystemTrayIcon(this);
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) Click();
        if (reason == QSystemTrayIcon::DoubleClick) DoubleClick();
    });
}

TTrayControl::~TTrayControl() {
    if (icon_) icon_->hide();
}

bool TTrayControl::Available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

// A 100-character hint gives its first 63 characters; an empty hint or ShowHint off gives none.
QString TTrayControl::ToolTip() const { return showHint_ && !hint_.isEmpty() ? hint_.left(63) : QString(); }

void TTrayControl::SetHint(const QString& hint) {
    hint_ = hint;
    Update();
}

void TTrayControl::SetShowHint(bool show) {
    showHint_ = show;
    Update();
}

void TTrayControl::SetIcon(const QIcon& icon) {
    shownIcon_ = icon.isNull() ? QGuiApplication::windowIcon() : icon;
    if (icon_) icon_->setIcon(shownIcon_);
}

void TTrayControl::SetIconVisible(bool visible) {
    iconVisible_ = visible;
    if (icon_) icon_->setVisible(visible);
}

void TTrayControl::SetPopupMenu(QMenu* menu) {
    menu_ = menu;
    if (icon_) icon_->setContextMenu(menu);
}

void TTrayControl::SetDefaultItem(QAction* action) {
    defaultItem_ = action;
    // Reaches only a menu already set, so SetPopupMenu must come first.
    if (menu_) menu_->setDefaultAction(action);
}

void TTrayControl::Update() {
    if (icon_) icon_->setToolTip(ToolTip());
}

void TTrayControl::ShowMainForm() {
    if (!mainForm_) return;
    mainForm_->showNormal();
    mainForm_->raise();
    mainForm_->activateWindow();
}

void TTrayControl::HideMainForm() {
    if (mainForm_) mainForm_->hide();
}

void TTrayControl::Click() {
    if (Enabled && OnClick) OnClick();
}

void TTrayControl::DoubleClick() {
    if (!Enabled) return;
    if (OnDblClick) OnDblClick();
    if (defaultItem_) defaultItem_->trigger();
}

}  // namespace parvex
