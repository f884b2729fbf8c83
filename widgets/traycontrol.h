// The server's notification-area icon: tip, icon, menu on the right button,
// the menu's default item on a left double-click, and the hiding and showing
// of the main window. Where the desktop has no notification area there is no
// icon, and the window stays reachable.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include <functional>

class QMenu;
class QWidget;

namespace parvex {

class TTrayControl : public QObject {
    Q_OBJECT
public:
    explicit TTrayControl(QObject* parent = nullptr);
    ~TTrayControl() override;

    // True when the desktop shows notification-area icons.
    static bool Available();

    void SetHint(const QString& hint);
    QString Hint() const { return hint_; }
    void SetShowHint(bool show);
    bool ShowHint() const { return showHint_; }
    // The tip the icon shows: the hint cut to 63 characters, or nothing when
    // ShowHint is off.
    QString ToolTip() const;
    // An icon without image stands for the application's icon.
    void SetIcon(const QIcon& icon);
    // The icon shown (also where the desktop has no notification area).
    QIcon Icon() const { return shownIcon_; }
    void SetIconVisible(bool visible);
    bool IconVisible() const { return iconVisible_; }
    // Mouse activity is reported only while enabled.
    bool Enabled = true;

    void SetPopupMenu(QMenu* menu);
    QMenu* PopupMenu() const { return menu_; }
    // The item a left double-click runs.
    void SetDefaultItem(QAction* action);
    QAction* DefaultItem() const { return defaultItem_; }

    // The window the icon hides and shows.
    void SetMainForm(QWidget* form) { mainForm_ = form; }
    void ShowMainForm();
    void HideMainForm();

    // What the icon's activity leads to; DoubleClick runs the default item.
    void Click();
    void DoubleClick();

    std::function<void()> OnClick;
    std::function<void()> OnDblClick;

private:
    void Update();

    QSystemTrayIcon* icon_ = nullptr;
    QString hint_;
    QIcon shownIcon_;
    bool showHint_ = true;
    bool iconVisible_ = true;
    QPointer<QMenu> menu_;
    QPointer<QAction> defaultItem_;
    QPointer<QWidget> mainForm_;
};

}  // namespace parvex
